// qorvr-monitor through a restarted broker. Linux only: the watch must see
// the killed daemon's stream end, and under Wine a killed process's socket
// can stay open in wineserver (the connection stays established), so the
// stream never ends there (docs/windows.md).

#include "ChildProcess.h"
#include "MonitorFollowing.h"
#include "PortBlock.h"
#include "SimulatedDevices.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

using qorvrtest::ChildProcess;
using qorvrtest::PortBlock;
using qorvrtest::StartBrokerProcess;
using qorvrtest::kQuickFollowing;
using qorvrtest::StartCounterDaemon;
using qorvrtest::StreamedFromTheStart;

// The broker killed and started again on its port, and the daemon with it:
// the running watch finds the daemon through the new broker.
TEST(QorvrMonitorFollow, WatchStreamsAgainThroughARestartedBroker)
{
    PortBlock block; // the broker's port stays ours while it is down
    auto broker = std::make_unique<ChildProcess>();
    const int port = StartBrokerProcess(*broker, block.BrokerPort());
    ASSERT_GT(port, 0) << broker->Stderr();
    std::unique_ptr<ChildProcess> daemon = StartCounterDaemon("SimA", port);
    ASSERT_NE(nullptr, daemon) << broker->Stderr();
    ChildProcess monitor;
    ASSERT_TRUE(monitor.Start("qorvr-monitor", {"--port", std::to_string(port), "watch", "SimA/Counter"},
                              kQuickFollowing));
    ASSERT_TRUE(StreamedFromTheStart(monitor, 1)) << monitor.Stderr();

    broker->Kill();
    daemon->Kill();
    ASSERT_TRUE(monitor.WaitForStderrLine("qorvr-monitor: device SimA is lost")) << monitor.Stderr();
    broker = std::make_unique<ChildProcess>();
    ASSERT_EQ(port, StartBrokerProcess(*broker, port)) << broker->Stderr();
    daemon = StartCounterDaemon("SimA", port);
    ASSERT_NE(nullptr, daemon) << broker->Stderr();
    ASSERT_TRUE(monitor.WaitForStderrLine("qorvr-monitor: device SimA is back")) << monitor.Stderr();
    EXPECT_TRUE(StreamedFromTheStart(monitor, 2)) << monitor.Stdout() << monitor.Stderr();
    ASSERT_TRUE(monitor.Signal(SIGTERM));
    ASSERT_TRUE(monitor.WaitForExit());
    EXPECT_EQ(0, monitor.ExitCode()) << monitor.Stderr();
}
