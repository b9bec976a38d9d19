#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include <string>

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
