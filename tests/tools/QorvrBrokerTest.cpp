/*
 * Starts the qorvr-broker program as a child process and checks it from outside, by loopback
 * connections, signals, exit codes and its stderr. A test that talks to a live broker first reads
 * the port from the start line, since port 0 leaves the choice to the system, and then connects
 * through Ask, Exchange or a RawPeer of its own. Refused options and environment values are tables
 * given to ExpectCommandLineOutcomes. The last test depends on its order: slow clients connect
 * first, others are served meanwhile, and only then is the end of the slow ones awaited.
 */
#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "QORSocketCalls.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;
using qorvrtest::WireString;

namespace {

// Must match the program's wording up to the number: the port is read from what follows it, and
// the trace level test takes its presence or absence as the sign of the level in force.
const char* const startLine = "Starting broker. Port number= ";

// Failures come back as texts in angle brackets, so a comparison with "OK" fails readably and a
// test can also expect "<no connection>" from a broker that has gone.
std::string Ask(int port, const std::string& word)
{
    RawPeer peer;
    if (!peer.Connect(port, "localhost"))
        return "<no connection>";
    peer.SendString(word);
    std::string answer = peer.ReadString().value_or("<no answer>");
    peer.Close();
    return answer;
}

} // namespace

TEST(QorvrBroker, PortZeroTakesAFreePortAndStopsCleanlyOnSignals)
{
    // Each signal gets a broker of its own, as the first one has ended by the time the second is
    // sent.
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
        ChildProcess broker;
        ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
        int port = broker.WaitForStderrNumberAfter(startLine);
        ASSERT_GT(port, 0) << broker.Stderr();

        EXPECT_EQ(Ask(port, "PING"), "OK");
        // A word that the broker answers with an error still gets a reply, not just a closed
        // connection.
        EXPECT_EQ(Ask(port, "THREADSTATUS"), "ERROR");

        ASSERT_TRUE(broker.Signal(signalNumber));
        ASSERT_TRUE(broker.WaitForExit());
        // Tells a broker that handled the signal and exited from one that the signal's default
        // action killed.
        EXPECT_TRUE(broker.ExitedNormally()) << broker.Stderr();
        EXPECT_EQ(broker.ExitCode(), 0);
        EXPECT_EQ(Ask(port, "PING"), "<no connection>");
    }
}

TEST(QorvrBroker, PortOptionWinsOverTheEnvironment)
{
    // The environment names a port nobody can bind; --port 0 must be used.
    ChildProcess broker;
    // The same -1 without a --port option is refused with exit code 2 in a later test, so a start
    // here shows that the option spares the variable from being used.
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port=0"}, {{"QORDeviceBroker", "-1"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();
    EXPECT_EQ(Ask(port, "PING"), "OK");
}

TEST(QorvrBroker, EnvironmentPortComesBeforeTheDefault)
{
    // The environment names a port another broker holds: the program must
    // report that it cannot listen there, and why, instead of falling back on
    // its default.
    ChildProcess first;
    ASSERT_TRUE(first.Start("qorvr-broker", {"--port", "0"}));
    int port = first.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << first.Stderr();

    // Two rounds with one outcome: the taken port comes first from the environment with no
    // arguments, then from --port with an empty environment, which is how the loop body tells them
    // apart.
    for (const qorvrtest::SpawnEnvironment& environment :
         {qorvrtest::SpawnEnvironment{{"QORDeviceBroker", std::to_string(port)}}, qorvrtest::SpawnEnvironment{}}) {
        ChildProcess second;
        std::vector<std::string> arguments;
        if (environment.empty())
            arguments = {"--port", std::to_string(port)};
        ASSERT_TRUE(second.Start("qorvr-broker", arguments, environment));
        ASSERT_TRUE(second.WaitForExit());
        // Failing to listen is exit code 1; a bad option or environment value is 2.
        EXPECT_EQ(second.ExitCode(), 1);
        EXPECT_NE(second.Stderr().find("qorvr-broker: cannot listen on port " + std::to_string(port) +
                                       " of loopback: Address already in use"),
                  std::string::npos)
            << second.Stderr();
    }
}

TEST(QorvrBroker, ListensWhereTheOptionSays)
{
    // 192.0.2.1 is no address of this machine: nothing to bind there.
    ChildProcess nowhere;
    ASSERT_TRUE(nowhere.Start("qorvr-broker", {"--port", "0", "--listen", "192.0.2.1"}));
    ASSERT_TRUE(nowhere.WaitForExit());
    EXPECT_EQ(nowhere.ExitCode(), 1);
    EXPECT_NE(nowhere.Stderr().find("cannot listen"), std::string::npos) << nowhere.Stderr();

    ChildProcess broker;
    // The environment names the address that could not be bound above, so the broker can start
    // only if --listen wins. This also covers the form with an equals sign.
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0", "--listen=127.0.0.1"}, {{"QORVRListen", "192.0.2.1"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();
    EXPECT_EQ(Ask(port, "PING"), "OK");
}

TEST(QorvrBroker, HelpVersionAndBadArguments)
{
    // The edges matter here: 65536 is one past the highest port, "12x" must not be read as 12, and
    // an empty --listen= gets another message than a --listen with no value.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-broker", {
        {{"--help"}, 0, "--port N"},
        {{"-h"}, 0, "QORDeviceBroker"},
        {{"--help"}, 0, "--quiet"},
        {{"--version"}, 0, "qorvr-broker 0."},
        {{"--port"}, 2, "qorvr-broker: option '--port' needs a value (see --help)"},
        {{"--port", "65536"}, 2, "qorvr-broker: option '--port' takes a port number from 0 to 65535, not '65536' (see --help)"},
        {{"--port", "12x"}, 2, "not '12x' (see --help)"},
        {{"--loud"}, 2, "qorvr-broker: unknown option '--loud' (see --help)"},
        {{"7700"}, 2, "qorvr-broker: unexpected argument '7700' (see --help)"},
        {{"--help"}, 0, "--listen ADDRESS"},
        {{"--listen"}, 2, "qorvr-broker: option '--listen' needs a value (see --help)"},
        {{"--listen="}, 2, "qorvr-broker: option '--listen' takes an address, not '' (see --help)"},
    });
}

TEST(QorvrBroker, EnvironmentValuesTheLibraryWouldMisreadAreRefused)
{
    // Here the range starts at 1, although --port accepts 0, and a variable set to nothing is
    // refused, not taken as unset. The last two cases pass --port 0 so that the port is not what
    // is refused.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-broker", {
        {{}, 2, "qorvr-broker: QORDeviceBroker=abc is not a port (a number from 1 to 65535)", {{"QORDeviceBroker", "abc"}}},
        {{}, 2, "QORDeviceBroker=99999 is not a port", {{"QORDeviceBroker", "99999"}}},
        {{}, 2, "QORDeviceBroker=-1 is not a port", {{"QORDeviceBroker", "-1"}}},
        {{}, 2, "QORDeviceBroker= is not a port", {{"QORDeviceBroker", ""}}},
        {{"--port", "0"}, 2, "qorvr-broker: QORVRIOTimeout=5s is not a whole number of milliseconds", {{"QORVRIOTimeout", "5s"}}},
        {{"--port", "0"}, 2, "qorvr-broker: QORVRTrace=loud is not a trace level (error, warning, info or debug)", {{"QORVRTrace", "loud"}}},
    });
}

TEST(QorvrBroker, TraceLevelOptionsWinOverTheEnvironment)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        qorvrtest::SpawnEnvironment environment;
        bool startLineShown;
    };
    // The start line shows by default and under --verbose, and is hidden by --quiet and by the
    // level WARNING. The last case sets both, and the option must beat the variable.
    const Case cases[] = {
        {"default", {"--port", "0"}, {}, true},
        {"--quiet", {"--port", "0", "--quiet"}, {}, false},
        {"QORVRTrace", {"--port", "0"}, {{"QORVRTrace", "WARNING"}}, false},
        {"--verbose", {"--port", "0", "--verbose"}, {{"QORVRTrace", "error"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess broker;
        ASSERT_TRUE(broker.Start("qorvr-broker", c.arguments, c.environment));
        // A stop that comes before the broker listens still lets it start
        // (and trace that it does), then ends it.
        ASSERT_TRUE(qorvrtest::WaitUntil([&] { return broker.TakesStopRequests(); }));
        // Sent only once the broker takes stop requests, since an earlier SIGTERM could kill it by
        // default action and spoil the exit code. The start line cannot serve as the cue, because
        // two of the cases hide it.
        ASSERT_TRUE(broker.Signal(SIGTERM));
        ASSERT_TRUE(broker.WaitForExit());
        EXPECT_EQ(broker.ExitCode(), 0) << broker.Stderr();
        // Comparing the two truth values checks presence and absence alike; the broker has exited
        // by now, so no later line can change the result.
        EXPECT_EQ(broker.Stderr().find(startLine) != std::string::npos, c.startLineShown) << broker.Stderr();
    }
}

namespace {

// True while the broker has neither answered nor closed this peer.
bool StillHeld(RawPeer& peer)
{
    // A timeout of 0 makes the poll return at once. An answer or a close would make the socket
    // readable, so 0 ready sockets means that neither has come.
    QORPollEntry entry{peer.GetFileDescriptor(), POLLIN, 0};
    return QORPollSockets(&entry, 1, 0) == 0;
}

// Closes its sending side after the request and reads until the broker closes, so the result is
// the whole raw reply, to be compared with wire-encoded text. An empty result means closed without
// an answer, unlike "<timed out>".
std::string Exchange(int port, const std::string& request)
{
    RawPeer peer;
    if (!peer.Connect(port, "localhost"))
        return "<no connection>";
    peer.Send(request);
    peer.ShutdownWrite();
    return peer.ReadUntilClosed().value_or("<timed out>");
}

} // namespace

// Idle clients and one that sends its declaration a byte at a time cost the
// others nothing: their exchanges are answered while those are still held
// (before the broker's deadline for them), and the held ones end at it.
TEST(QorvrBroker, SlowAndIdleClientsHoldNobodyElse)
{
    ChildProcess broker;
    // The 30 s deadline must outlast all the exchanges below, yet be short enough for the test to
    // wait for it at the end.
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}, {{"QORVRIOTimeout", "30000"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();

    std::vector<RawPeer> idle(8);
    for (RawPeer& peer : idle)
        ASSERT_TRUE(peer.Connect(port, "localhost"));
    RawPeer slow;
    ASSERT_TRUE(slow.Connect(port, "localhost"));
    // Stops short of the port number that Quick's declaration below ends with, so it stays
    // incomplete even when its last byte has been sent.
    const std::string trickled = WireString("DAEMON") + WireString("Slow") + WireString("localhost");
    std::atomic<bool> sending{true};
    // Only non-fatal checks may follow until the join: an ASSERT would return early and destroy a
    // joinable thread, which ends the whole test program.
    std::thread trickle([&] {
        for (char byte : trickled) {
            if (!sending || !slow.Send(std::string(1, byte)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Supplies a listening port for Quick to declare, which the enumeration must then give back.
    qorvrtest::RawListener daemon;
    EXPECT_EQ(Exchange(port, WireString("PING")), WireString("OK"));
    EXPECT_EQ(Exchange(port, WireString("DAEMON") + WireString("Quick") + WireString("localhost") +
                                 qorvrtest::WireInt(daemon.GetPort())),
              WireString("OK"));
    // The whole reply is compared, so the unfinished Slow must not be listed.
    EXPECT_EQ(Exchange(port, WireString("ORVIX")),
              WireString("BEGIN_BROKER_ENUMERATION") + WireString("Quick") + WireString("localhost") +
                  qorvrtest::WireInt(daemon.GetPort()) + WireString("END_BROKER_ENUMERATION"));
    // Checked after the exchanges: had these clients been let go already, the answers above would
    // not show that they were served alongside them.
    for (RawPeer& peer : idle)
        EXPECT_TRUE(StillHeld(peer));

    // Their one deadline ends them, unanswered.
    for (RawPeer& peer : idle)
        EXPECT_EQ(peer.ReadUntilClosed().value_or("<timed out>"), "");
    EXPECT_EQ(slow.ReadUntilClosed().value_or("<timed out>"), "");
    // The flag is read before each byte, so the join waits for little more than one 100 ms pause.
    sending = false;
    trickle.join();
}
