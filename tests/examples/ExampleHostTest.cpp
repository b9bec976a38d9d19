/*
 * Runs the example host as a child process and judges it by its output and exit code. Broker and
 * daemon are started first, in that order, and the host finds the broker through the same
 * environment setting as the daemon. Three hosts then use the one daemon in turn: one ends by its
 * count, one asks for a kind that is not there, and one is interrupted. The remaining tests need
 * no daemon, since they cover an unreachable broker and the command line.
 */
#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;

// The smallest host, fed by the smallest daemon: its callback prints the
// Dial events it was registered for, in order, and the program ends by
// itself after the count asked for; asked for a kind no device has, it says
// so and fails.
TEST(ExampleHost, PrintsTheEventsOfItsKindThenEnds)
{
    ChildProcess broker;
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
    int brokerPort = broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
    ASSERT_GT(brokerPort, 0) << broker.Stderr();
    const ChildProcess::Environment environment{{"QORDeviceBroker", std::to_string(brokerPort)}};
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("qorvr-example-daemon", {}, environment));
    // The host looks the device up by name, so it may start only once the daemon is listed.
    ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();

    ChildProcess host;
    ASSERT_TRUE(host.Start("qorvr-example-host", {"ExampleDevice", "Dial", "12"}, environment));
    // The host ends by itself after 12 events, so this wait also covers the time the daemon takes
    // to produce them.
    ASSERT_TRUE(host.WaitForExit(std::chrono::seconds(60))) << host.Stdout() << host.Stderr();
    EXPECT_EQ(0, host.ExitCode()) << host.Stderr();

    std::istringstream lines(host.Stdout());
    std::vector<int> steps;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        // The -1 values make a line without numbers fail, since -1 * 7.5 is -7.5 and not -1. A
        // good line with step 4 has the angle 30.
        int step = -1;
        double angle = -1;
        words >> kind >> step >> angle;
        EXPECT_EQ("Dial", kind) << line;
        EXPECT_DOUBLE_EQ(step * 7.5, angle) << line;
        steps.push_back(step);
    }
    ASSERT_EQ(12u, steps.size()) << host.Stdout();
    // Only the differences are checked, so the first step may be any number, but none may be
    // skipped or repeated.
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_EQ(steps[i - 1] + 1, steps[i]);

    // The daemon is still running, so this failure is about the kind alone. The host must end with
    // 1 rather than wait for such a kind to appear.
    ChildProcess lost;
    ASSERT_TRUE(lost.Start("qorvr-example-host", {"ExampleDevice", "Wheel"}, environment));
    ASSERT_TRUE(lost.WaitForExit());
    EXPECT_EQ(1, lost.ExitCode());
    EXPECT_NE(std::string::npos, lost.Stderr().find("No kind Wheel on a device named ExampleDevice")) << lost.Stderr();

    // Ctrl-C ends it as cleanly as its last event would; --port wins over
    // an environment that names no port.
    ChildProcess stopped;
    // The count is far too high to be reached before the signal, so the end can be put down to the
    // interrupt.
    ASSERT_TRUE(stopped.Start("qorvr-example-host", {"--port", std::to_string(brokerPort), "ExampleDevice", "Dial",
                                                     "1000000"},
                              {{"QORDeviceBroker", "not-a-port"}}));
    // Waits for a printed event, so that the signal hits a host that is already receiving.
    ASSERT_TRUE(stopped.WaitForStdoutLine("Dial")) << stopped.Stderr();
    ASSERT_TRUE(stopped.Signal(SIGINT));
    ASSERT_TRUE(stopped.WaitForExit());
    // Tells a host that handled the signal and returned from one that the signal killed.
    EXPECT_TRUE(stopped.ExitedNormally());
    EXPECT_EQ(0, stopped.ExitCode()) << stopped.Stderr();
}

// The message must name the broker's address and ask about the broker, because without a broker
// nothing is known about any daemon.
TEST(ExampleHost, WithoutABrokerItSaysSoWithoutBlamingTheDaemon)
{
    int closedPort = 0;
    {
        // The port is released at the end of the block, before the host tries it.
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    ChildProcess host;
    ASSERT_TRUE(host.Start("qorvr-example-host", {"--port", std::to_string(closedPort)}));
    ASSERT_TRUE(host.WaitForExit());
    EXPECT_EQ(1, host.ExitCode());
    EXPECT_NE(std::string::npos, host.Stderr().find("the broker at localhost port " + std::to_string(closedPort) +
                                                    " lists no device: is qorvr-broker running there"))
        << host.Stderr();
}

TEST(ExampleHost, HelpVersionAndBadOptions)
{
    // Usage errors end with 2, unlike the 1 for a missing kind or broker. A port given both in the
    // broker address and on its own is refused even when the two numbers agree, as with 7700. The
    // last two rows pass no arguments, so the complaint can only come from the environment.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-example-host", {
        {{"--help"}, 0, "Usage: qorvr-example-host [--port N]"},
        {{"-h"}, 0, "SIGINT (Ctrl-C)"},
        {{"--version"}, 0, "qorvr-example-host 0."},
        {{"--port"}, 2, "qorvr-example-host: option '--port' needs a value (see --help)"},
        {{"--port", "0"}, 2, "option '--port' takes a port number from 1 to 65535, not '0' (see --help)"},
        {{"--loud"}, 2, "qorvr-example-host: unknown option '--loud' (see --help)"},
        {{"--help"}, 0, "--broker HOST[:PORT]"},
        {{"--broker"}, 2, "qorvr-example-host: option '--broker' needs a value (see --help)"},
        {{"--broker", "[::1"}, 2, "option '--broker' takes HOST or HOST:PORT"},
        {{"--broker", "[::1]:7700", "--port", "7700"}, 2, "--broker gives the port already"},
        {{"ExampleDevice"}, 2, "give DEVICE and KIND"},
        {{"ExampleDevice", "Dial", "0"}, 2, "COUNT takes a number of events, 1 or more, not '0'"},
        {{}, 2, "qorvr-example-host: QORDeviceBroker=abc is not a port", {{"QORDeviceBroker", "abc"}}},
        {{}, 2, "qorvr-example-host: QORVRIOTimeout=5s is not a whole number", {{"QORVRIOTimeout", "5s"}}},
    });
}
