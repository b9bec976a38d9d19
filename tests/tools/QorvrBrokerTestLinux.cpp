// qorvr-broker's case that needs a Linux descriptor limit (prlimit's
// RLIMIT_NOFILE): Windows sets no such limit on sockets.
#include "ChildProcess.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;

namespace {

const char* const startLine = "Starting broker. Port number= ";

} // namespace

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
