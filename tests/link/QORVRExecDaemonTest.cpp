#include "QORVRExecDaemon.h"

#include "DaemonTestPeers.h"
#include "QORSockets.h"
#include "TraceCapture.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace qorvrtest;

namespace {

// Counts its calls; DebugSendEvent returns 0 at the call given (0: never).
class StepDaemon : public QORVRExecDaemon {
public:
    explicit StepDaemon(int debugStopAt = 0, int sendStopAt = 0) : sendStopAt(sendStopAt), _debugStopAt(debugStopAt)
    {
        SetName("Stepper");
        SetBrokerHost("localhost");
    }
    void EnumerateEvents() override {}
    int SendEvent() override
    {
        ++sends;
        *GetClientSocket() << sends.load();
        return sends == sendStopAt ? 0 : 1;
    }
    int DebugSendEvent() override
    {
        ++debugSteps;
        return debugSteps == _debugStopAt ? 0 : 1;
    }
    int ContinueLoop() override { return keepServing.load(); }
    int Argc() const { return GetArgc(); }
    char** Argv() const { return GetArgv(); }

    std::atomic<int> sends{0};
    int debugSteps = 0;
    std::atomic<int> keepServing{1};
    std::atomic<int> sendStopAt;

private:
    int _debugStopAt;
};

} // namespace

TEST(QORVRExecDaemon, MainWithoutADaemonReturnsMinusOne)
{
    EXPECT_EQ(QORVRExecDaemonMain(0, nullptr, nullptr), -1);
    {
        StepDaemon daemon;
    }
    // The daemon's destruction leaves no daemon behind.
    EXPECT_EQ(QORVRExecDaemonMain(0, nullptr, nullptr), -1);
}

TEST(QORVRExecDaemon, DebugRunMakesAtMostAHundredCallsAndNoConnection)
{
    // Any value: Windows keeps no empty variables.
    ::setenv("Dump_Exec_Daemon", "1", 1);
    // A broker port where nobody listens: any connection attempt is traced.
    {
        RawListener gone;
        QORVRBrokerPort = gone.GetPort();
    }
    struct Case {
        int stopAt;
        int calls;
    };
    for (Case c : {Case{0, 100}, Case{3, 3}, Case{1, 1}, Case{100, 100}}) {
        SCOPED_TRACE(c.stopAt);
        TraceCapture trace;
        StepDaemon daemon(c.stopAt);
        char program[] = "daemon";
        char* argv[] = {program, nullptr};
        EXPECT_EQ(QORVRExecDaemonMain(1, argv, nullptr), 1);
        EXPECT_EQ(daemon.debugSteps, c.calls);
        EXPECT_EQ(daemon.Argc(), 1);
        EXPECT_EQ(daemon.Argv(), argv);
        EXPECT_EQ(trace.Lines().size(), 0u) << "no declaration was tried";
    }
    ::unsetenv("Dump_Exec_Daemon");
}

TEST(QORVRExecDaemon, MainRunsTheLatestDaemon)
{
    ::setenv("Dump_Exec_Daemon", "1", 1);
    StepDaemon first;
    auto* second = new StepDaemon;
    EXPECT_EQ(QORVRExecDaemonMain(0, nullptr, nullptr), 1);
    EXPECT_EQ(first.debugSteps, 0);
    EXPECT_EQ(second->debugSteps, 100);
    {
        StepDaemon third;
        // Destroying another daemon than the latest leaves the latest.
    }
    EXPECT_EQ(QORVRExecDaemonMain(0, nullptr, nullptr), -1);
    delete second;
    ::unsetenv("Dump_Exec_Daemon");
}

TEST(QORVRExecDaemon, StreamEndsWhenSendEventSaysSoOrTheHostIsGone)
{
    ::unsetenv("Dump_Exec_Daemon");
    ScriptedBroker broker;
    StepDaemon daemon(0, 3);
    int result = 0;
    std::thread program([&] { result = QORVRExecDaemonMain(0, nullptr, nullptr); });
    ASSERT_TRUE(broker.WaitFor("DAEMON"));

    RawPeer host = ConnectAndSend(daemon.GetOwnPort(), {"ORVIX", "START"});
    host.ShutdownWrite();
    EXPECT_EQ(HexBytes(host.ReadUntilClosed().value_or("")), HexBytes(WireInt(1) + WireInt(2) + WireInt(3)));
    EXPECT_EQ(daemon.sends, 3);

    // A SendEvent that never reads the answer would go on for ever: a
    // closed host ends the stream all the same.
    daemon.sendStopAt = 0;
    RawPeer gone = ConnectAndSend(daemon.GetOwnPort(), {"ORVIX", "START"});
    gone.Close();
    EXPECT_TRUE(WaitUntil([&] { return daemon.sends > 3; }));

    // The last client: the loop then undeclares the daemon and Main returns.
    daemon.keepServing = 0;
    RawPeer last = ConnectAndSend(daemon.GetOwnPort(), {"PING"});
    last.Close();
    program.join();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(broker.WaitFor("UN_DAEMON", 1));
}
