// The real qorvr-simdaemon on Linux: a descriptor limit set from outside
// (prlimit), which Windows has no counterpart for.
#include "ChildProcess.h"
#include "PortBlock.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::PortBlock;
using qorvrtest::RawPeer;
using qorvrtest::StartBrokerProcess;
using qorvrtest::WaitUntil;

TEST(QORVRDaemonProcesses, ADaemonOutOfDescriptorsServesAgainWhenTheyFreeUp)
{
    PortBlock block;
    ChildProcess broker;
    int port = StartBrokerProcess(broker, block.BrokerPort());
    ASSERT_GT(port, 0);
    ChildProcess daemon;
    // prlimit sets the limit and then runs the daemon in its own process, so the child watched
    // here is the daemon itself. Its program is given by full path as an argument.
    ASSERT_TRUE(daemon.Start("/usr/bin/prlimit",
                             {"--nofile=32", ChildProcess::ProgramPath("qorvr-simdaemon"), "--port",
                              std::to_string(port), "--name", "Sim", "--host", "localhost", "--kinds", "counter"}));
    ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();
    int own = 0;
    {
        // Hides the outer broker: this one is a client that reads the daemon's port from the
        // broker's list, and it is closed at the end of the block.
        RawPeer broker;
        ASSERT_TRUE(broker.Connect(port) && broker.SendString("ORVIX"));
        ASSERT_EQ(broker.ReadString().value_or(""), "BEGIN_BROKER_ENUMERATION");
        ASSERT_EQ(broker.ReadString().value_or(""), "Sim");
        broker.ReadString();
        own = broker.ReadInt().value_or(0);
    }
    ASSERT_GT(own, 0);
    // More idle clients than the daemon has descriptors for.
    std::vector<RawPeer> idle(48);
    // The connects can succeed beyond the limit of 32, because the system completes a connection
    // in the listen queue before the daemon accepts it.
    for (RawPeer& peer : idle)
        ASSERT_TRUE(peer.Connect(own));
    ASSERT_TRUE(daemon.WaitForStderrLine("Out of file descriptors")) << daemon.Stderr();
    idle.clear();
    // It never exited, and serves a listing again.
    EXPECT_TRUE(WaitUntil([&] {
        // Each try uses a new connection, and a failed one just leads to the next. The first word
        // of a listing is proof enough.
        RawPeer lister;
        if (!lister.Connect(own) || !lister.SendString("ORVIX") || !lister.SendString("EVENT_ENUM"))
            return false;
        return lister.ReadString().value_or("") == "EVENT";
    })) << daemon.Stderr();
    EXPECT_TRUE(daemon.IsRunning());
}

