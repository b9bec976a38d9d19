/*
 * Runs the example programs as child processes and judges them by exit code, standard output and
 * standard error. The first test starts a broker, reads its port from standard error and hands it
 * to the other programs through the QORDeviceBroker environment variable, then runs two hosts
 * against each of two daemons in turn. Waiting for lines of standard error orders the steps: no
 * host starts before the daemon says it is declared. The second test gives the modern daemon a
 * port where nothing listens.
 */
#include "ChildProcess.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;

namespace {

// The Dial steps a host example printed, each line checked for its angle.
std::vector<int> PrintedDialSteps(const std::string& output)
{
    std::istringstream lines(output);
    std::vector<int> steps;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        // A line that ends after its first word leaves both numbers at -1. Then -1 * 7.5 = -7.5
        // differs from -1, so a short line fails the angle check.
        int step = -1;
        double angle = -1;
        words >> kind >> step >> angle;
        EXPECT_EQ("Dial", kind) << line;
        EXPECT_DOUBLE_EQ(step * 7.5, angle) << line;
        steps.push_back(step);
    }
    return steps;
}

} // namespace

// The modern twins do what the classic examples do, with each other and with
// the classic ones: every pairing prints consecutive Dial events; the modern
// daemon ends on SIGINT and undeclares itself; the modern host says when the
// kind is missing.
TEST(ModernExamples, TwinsStreamToEachOtherAndToTheClassicExamples)
{
    ChildProcess broker;
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
    const int brokerPort = broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
    ASSERT_GT(brokerPort, 0) << broker.Stderr();
    const ChildProcess::Environment environment{{"QORDeviceBroker", std::to_string(brokerPort)}};

    for (const char* daemonProgram : {"qorvr-example-daemon-modern", "qorvr-example-daemon"}) {
        ChildProcess daemon;
        // "Daemon declared to the broker." is an info line.
        ChildProcess::Environment daemonEnvironment = environment;
        daemonEnvironment.push_back({"QORVRTrace", "info"});
        ASSERT_TRUE(daemon.Start(daemonProgram, {}, daemonEnvironment));
        ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();
        for (const char* hostProgram : {"qorvr-example-host-modern", "qorvr-example-host"}) {
            SCOPED_TRACE(std::string(daemonProgram) + " to " + hostProgram);
            ChildProcess host;
            ASSERT_TRUE(host.Start(hostProgram, {"ExampleDevice", "Dial", "12"}, environment));
            ASSERT_TRUE(host.WaitForExit(std::chrono::seconds(60))) << host.Stdout() << host.Stderr();
            EXPECT_EQ(0, host.ExitCode()) << host.Stderr();
            std::vector<int> steps = PrintedDialSteps(host.Stdout());
            // Twelve steps give eleven comparisons below. The first step may be any number, since
            // the second host joins a daemon that is already running.
            ASSERT_EQ(12u, steps.size()) << host.Stdout();
            for (size_t i = 1; i < steps.size(); ++i)
                EXPECT_EQ(steps[i - 1] + 1, steps[i]);
        }
        ChildProcess missing;
        ASSERT_TRUE(missing.Start("qorvr-example-host-modern", {"ExampleDevice", "Wheel"}, environment));
        ASSERT_TRUE(missing.WaitForExit());
        EXPECT_EQ(1, missing.ExitCode());
        EXPECT_NE(std::string::npos, missing.Stderr().find("No kind Wheel on a device named ExampleDevice"))
            << missing.Stderr();

        // Sent only after the last host has ended, as they all need the daemon. Exit code 0 shows
        // that it handled the signal instead of being killed by it.
        ASSERT_TRUE(daemon.Signal(SIGINT));
        ASSERT_TRUE(daemon.WaitForExit());
        EXPECT_EQ(0, daemon.ExitCode()) << daemon.Stderr();
        EXPECT_TRUE(broker.WaitForStderrLine("Daemon undeclaration")) << broker.Stderr();
    }
}

TEST(ModernExamples, TheDaemonWithoutABrokerSaysSoAndFails)
{
    // The listener lives just long enough to be given a port. When the inner scope ends the port
    // is closed again, so the daemon finds no broker there.
    int closedPort = 0;
    {
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("qorvr-example-daemon-modern", {}, {{"QORDeviceBroker", std::to_string(closedPort)}}));
    ASSERT_TRUE(daemon.WaitForExit());
    EXPECT_EQ(1, daemon.ExitCode());
    EXPECT_NE(std::string::npos, daemon.Stderr().find("qorvr-example-daemon-modern: the broker did not take"))
        << daemon.Stderr();
}
