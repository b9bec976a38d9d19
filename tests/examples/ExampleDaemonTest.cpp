/*
 * Runs the real broker and example daemon as child processes, while the test itself plays the host
 * by exchanging raw tokens over sockets. The broker comes first and reports its port on stderr,
 * the daemon gets that port through its environment, and the broker's list then gives the port on
 * which the daemon serves. On that port one connection enumerates the kinds and hands out
 * references, and a second one receives the records marked with them. Stopping the daemon must end
 * the stream, the process and its entry at the broker.
 */
#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;

namespace {

struct Listed {
    std::string name;
    std::string host;
    int port = 0;
};

// The host's broker enumeration, by hand.
std::vector<Listed> EnumerateBroker(int brokerPort)
{
    // Stays empty if the connection or the opening answer fails, so a caller that expects a daemon
    // checks the size before it uses an entry.
    std::vector<Listed> listed;
    RawPeer broker;
    if (!broker.Connect(brokerPort) || !broker.SendString("ORVIX") ||
        broker.ReadString() != std::optional<std::string>("BEGIN_BROKER_ENUMERATION"))
        return listed;
    // The loop also ends when a read yields nothing, so a lost connection cannot keep it running.
    // Host and port are read inside braces, which C++ evaluates from left to right, so they are
    // taken in the order they arrive.
    for (std::optional<std::string> name = broker.ReadString(); name && *name != "END_BROKER_ENUMERATION";
         name = broker.ReadString())
        listed.push_back({*name, broker.ReadString().value_or(""), broker.ReadInt().value_or(0)});
    return listed;
}

// A kind as announced by the daemon: its name and how many integers, booleans and doubles each of
// its records carries.
struct Kind {
    std::string name;
    int integers, booleans, doubles;
};

} // namespace

// The example a driver writer copies must hold to the protocol: a host that
// knows nothing but the tokens enumerates its two kinds, streams records of
// the declared shapes, and sees the stream end with the end marker when the
// daemon is stopped, which also undeclares it.
TEST(ExampleDaemon, DeclaresTwoKindsStreamsThemAndStopsCleanly)
{
    ChildProcess broker;
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
    int brokerPort = broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
    ASSERT_GT(brokerPort, 0) << broker.Stderr();

    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("qorvr-example-daemon", {}, {{"QORDeviceBroker", std::to_string(brokerPort)}}));
    // Enumerating before this line appears could find the broker's list still empty.
    ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();

    std::vector<Listed> listed = EnumerateBroker(brokerPort);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "ExampleDevice");
    EXPECT_EQ(listed[0].host, "localhost");

    // Kind enumeration; the references are the host's choice.
    std::vector<Kind> kinds;
    {
        RawPeer host;
        ASSERT_TRUE(host.Connect(listed[0].port));
        host.SendString("ORVIX");
        host.SendString("EVENT_ENUM");
        ASSERT_EQ(host.ReadString(), std::optional<std::string>("EVENT"));
        for (std::optional<std::string> name = host.ReadString(); name && *name != "END_EVENT";
             name = host.ReadString()) {
            // The braces fix the order of the three reads. A count that does not arrive becomes
            // -1, which matches no expected shape.
            Kind kind{*name, host.ReadInt().value_or(-1), host.ReadInt().value_or(-1), host.ReadInt().value_or(-1)};
            kinds.push_back(kind);
            // The size already includes the kind just stored, so the first kind gets reference 41
            // and the second 42. The records below are told apart by these numbers.
            host.SendInt(40 + static_cast<int>(kinds.size()));
        }
    }
    ASSERT_EQ(kinds.size(), 2u);
    EXPECT_EQ(kinds[0].name, "Dial");
    EXPECT_EQ((std::vector<int>{kinds[0].integers, kinds[0].booleans, kinds[0].doubles}), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(kinds[1].name, "Button");
    EXPECT_EQ((std::vector<int>{kinds[1].integers, kinds[1].booleans, kinds[1].doubles}), (std::vector<int>{0, 1, 0}));

    RawPeer stream;
    ASSERT_TRUE(stream.Connect(listed[0].port));
    stream.SendString("ORVIX");
    stream.SendString("START");
    // Starting at -1 makes the first dial record expect step 0.
    int dials = 0, buttons = 0, lastSteps = -1;
    while (dials + buttons < 20) {
        std::optional<int> reference = stream.ReadInt();
        ASSERT_TRUE(reference.has_value());
        // The reference decides how many values follow. Reading the wrong number would leave the
        // rest of the stream out of step, which is why missing values are fatal here.
        if (*reference == 41) {
            std::optional<int> steps = stream.ReadInt();
            std::optional<double> angle = stream.ReadDouble();
            ASSERT_TRUE(steps && angle);
            EXPECT_EQ(*steps, lastSteps + 1);
            // The angle follows from the step, for example 3 steps give 22.5.
            EXPECT_DOUBLE_EQ(*angle, *steps * 7.5);
            lastSteps = *steps;
            ++dials;
        } else {
            ASSERT_EQ(*reference, 42) << "only the references the host gave";
            std::optional<int> pressed = stream.ReadInt();
            ASSERT_TRUE(pressed == 0 || pressed == 1);
            ++buttons;
        }
        // Each record is answered before the next one is read, also in the loop after the signal.
        stream.SendString("OK");
    }
    // Twenty records must split evenly, so neither kind may crowd out the other.
    EXPECT_EQ(dials, 10);
    EXPECT_EQ(buttons, 10);

    ASSERT_TRUE(daemon.Signal(SIGINT));
    // Records already on the way may come first; then the end marker.
    std::optional<int> reference;
    // The bound turns a stream that never ends into a failed check below instead of an endless
    // test.
    for (int extra = 0; extra < 1000; ++extra) {
        reference = stream.ReadInt();
        if (!reference || *reference == -1)
            break;
        if (*reference == 41) {
            stream.ReadInt();
            stream.ReadDouble();
        } else {
            // A button record has a single integer, which must still be consumed to reach the next
            // reference.
            stream.ReadInt();
        }
        stream.SendString("OK");
    }
    EXPECT_EQ(reference, std::optional<int>(-1));
    stream.SendString("STOP");
    stream.Close();

    ASSERT_TRUE(daemon.WaitForExit());
    EXPECT_EQ(daemon.ExitCode(), 0) << daemon.Stderr();
    // Waiting for the broker's own message first keeps the last enumeration from running ahead of
    // the undeclaration.
    EXPECT_TRUE(broker.WaitForStderrLine("Daemon undeclaration")) << broker.Stderr();
    EXPECT_TRUE(EnumerateBroker(brokerPort).empty());
}

TEST(ExampleDaemon, WithoutABrokerItSaysSoAndFails)
{
    int closedPort = 0;
    {
        // The listener obtains a port and gives it up at the end of the block, so the daemon is
        // pointed at a port where no broker answers.
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("qorvr-example-daemon", {}, {{"QORDeviceBroker", std::to_string(closedPort)}}));
    ASSERT_TRUE(daemon.WaitForExit());
    EXPECT_EQ(daemon.ExitCode(), 1);
    EXPECT_NE(daemon.Stderr().find("no broker to declare to at localhost port " + std::to_string(closedPort) +
                                   ": start qorvr-broker first"),
              std::string::npos)
        << daemon.Stderr();
}

TEST(ExampleDaemon, HelpVersionAndBadOptions)
{
    // Each row holds the arguments, the exit code, a text to expect and, where needed, the
    // environment. Bad usage ends with 2, apart from the 1 for a broker that cannot be reached.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-example-daemon", {
        {{"--help"}, 0, "Usage: qorvr-example-daemon [--port N]"},
        {{"--version"}, 0, "qorvr-example-daemon 0."},
        {{"--port=65536"}, 2, "qorvr-example-daemon: option '--port' takes a port number from 1 to 65535, not '65536'"},
        {{"extra"}, 2, "qorvr-example-daemon: unexpected argument 'extra' (see --help)"},
        {{}, 2, "qorvr-example-daemon: QORDeviceBroker=99999 is not a port", {{"QORDeviceBroker", "99999"}}},
    });
}
