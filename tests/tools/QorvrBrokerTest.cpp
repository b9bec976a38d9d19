#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;
using qorvrtest::WireString;

namespace {

const char* const startLine = "Starting broker. Port number= ";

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
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        ChildProcess broker;
        ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
        int port = broker.WaitForStderrNumberAfter(startLine);
        ASSERT_GT(port, 0) << broker.Stderr();

        EXPECT_EQ(Ask(port, "PING"), "OK");
        EXPECT_EQ(Ask(port, "THREADSTATUS"), "ERROR");

        ASSERT_TRUE(broker.Signal(signalNumber));
        ASSERT_TRUE(broker.WaitForExit());
        EXPECT_TRUE(broker.ExitedNormally()) << broker.Stderr();
        EXPECT_EQ(broker.ExitCode(), 0);
        EXPECT_EQ(Ask(port, "PING"), "<no connection>");
    }
}

TEST(QorvrBroker, PortOptionWinsOverTheEnvironment)
{
    // The environment names a port nobody can bind; --port 0 must be used.
    ChildProcess broker;
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port=0"}, {{"QORDeviceBroker", "-1"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();
    EXPECT_EQ(Ask(port, "PING"), "OK");
}

TEST(QorvrBroker, EnvironmentPortComesBeforeTheDefault)
{
    // Ask for an unusable port through the environment: the program must
    // report that it cannot listen instead of falling back on its default.
    ChildProcess broker;
    ASSERT_TRUE(broker.Start("qorvr-broker", {}, {{"QORDeviceBroker", "-1"}}));
    ASSERT_TRUE(broker.WaitForExit());
    EXPECT_EQ(broker.ExitCode(), 1);
    EXPECT_NE(broker.Stderr().find("cannot listen"), std::string::npos) << broker.Stderr();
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
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0", "--listen=127.0.0.1"}, {{"QORVRListen", "192.0.2.1"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();
    EXPECT_EQ(Ask(port, "PING"), "OK");
}

TEST(QorvrBroker, HelpAndBadArguments)
{
    qorvrtest::ExpectCommandLineOutcomes("qorvr-broker", {
        {{"--help"}, 0, "--port N"},
        {{"-h"}, 0, "QORDeviceBroker"},
        {{"--help"}, 0, "--listen ADDRESS"},
        {{"--port"}, 2, "see --help"},
        {{"--listen"}, 2, "see --help"},
        {{"--listen="}, 2, "see --help"},
        {{"--port", "65536"}, 2, "see --help"},
        {{"--port", "12x"}, 2, "see --help"},
        {{"--verbose"}, 2, "see --help"},
    });
}

namespace {

// True while the broker has neither answered nor closed this peer.
bool StillHeld(RawPeer& peer)
{
    pollfd entry{peer.GetFileDescriptor(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
}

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
    ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}, {{"QORVRIOTimeout", "30000"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();

    std::vector<RawPeer> idle(8);
    for (RawPeer& peer : idle)
        ASSERT_TRUE(peer.Connect(port, "localhost"));
    RawPeer slow;
    ASSERT_TRUE(slow.Connect(port, "localhost"));
    const std::string trickled = WireString("DAEMON") + WireString("Slow") + WireString("localhost");
    std::atomic<bool> sending{true};
    std::thread trickle([&] {
        for (char byte : trickled) {
            if (!sending || !slow.Send(std::string(1, byte)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    qorvrtest::RawListener daemon;
    EXPECT_EQ(Exchange(port, WireString("PING")), WireString("OK"));
    EXPECT_EQ(Exchange(port, WireString("DAEMON") + WireString("Quick") + WireString("localhost") +
                                 qorvrtest::WireInt(daemon.GetPort())),
              WireString("OK"));
    EXPECT_EQ(Exchange(port, WireString("ORVIX")),
              WireString("BEGIN_BROKER_ENUMERATION") + WireString("Quick") + WireString("localhost") +
                  qorvrtest::WireInt(daemon.GetPort()) + WireString("END_BROKER_ENUMERATION"));
    for (RawPeer& peer : idle)
        EXPECT_TRUE(StillHeld(peer));

    // Their one deadline ends them, unanswered.
    for (RawPeer& peer : idle)
        EXPECT_EQ(peer.ReadUntilClosed().value_or("<timed out>"), "");
    EXPECT_EQ(slow.ReadUntilClosed().value_or("<timed out>"), "");
    sending = false;
    trickle.join();
}

// With few descriptors, a crowd of idle clients exhausts them: the broker
// says so, goes on, and serves again once they have gone.
TEST(QorvrBroker, SurvivesRunningOutOfDescriptors)
{
    const char* prlimit = "/usr/bin/prlimit";
    if (::access(prlimit, X_OK) != 0)
        GTEST_SKIP() << "no " << prlimit << " on this machine";
    ChildProcess broker;
    ASSERT_TRUE(broker.Start(prlimit, {"--nofile=14", ChildProcess::ProgramPath("qorvr-broker"), "--port", "0"},
                             {{"QORVRIOTimeout", "30000"}}));
    int port = broker.WaitForStderrNumberAfter(startLine);
    ASSERT_GT(port, 0) << broker.Stderr();
    {
        std::vector<RawPeer> crowd(40);
        for (RawPeer& peer : crowd)
            peer.Connect(port, "localhost");
        ASSERT_TRUE(broker.WaitForStderrLine("Out of file descriptors").has_value()) << broker.Stderr();
        EXPECT_TRUE(broker.IsRunning());
    }
    RawPeer ping;
    ASSERT_TRUE(ping.Connect(port, "localhost"));
    ping.SetTimeout(20000);
    ping.SendString("PING");
    EXPECT_EQ(ping.ReadString().value_or("<no answer>"), "OK") << broker.Stderr();
    EXPECT_TRUE(broker.IsRunning());
}
