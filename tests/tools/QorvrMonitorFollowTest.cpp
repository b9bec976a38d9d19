// qorvr-monitor as devices come and go, as peers lie about names or break off
// their lists, and as its reader stops reading (a restarted broker:
// QorvrMonitorFollowTestLinux.cpp).

#include "ChildProcess.h"
#include "MonitorFollowing.h"
#include "PortBlock.h"
#include "ScriptedPeer.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::kQuickFollowing;
using qorvrtest::Occurrences;
using qorvrtest::PortBlock;
using qorvrtest::RawPeer;
using qorvrtest::ScriptedPeer;
using qorvrtest::StartBrokerProcess;
using qorvrtest::StartCounterDaemon;
using qorvrtest::StreamedFromTheStart;
using qorvrtest::WaitUntil;

// A daemon killed under a running watch is told lost; started again, it is
// told back and its Counter streams again to the same watch.
TEST(QorvrMonitorFollow, WatchPicksUpARestartedDaemon)
{
    PortBlock block;
    ChildProcess broker;
    const int port = StartBrokerProcess(broker, block.BrokerPort());
    ASSERT_GT(port, 0) << broker.Stderr();
    std::unique_ptr<ChildProcess> daemon = StartCounterDaemon("SimA", port);
    ASSERT_NE(nullptr, daemon) << broker.Stderr();
    ChildProcess monitor;
    ASSERT_TRUE(monitor.Start("qorvr-monitor", {"--port", std::to_string(port), "watch", "SimA/Counter"},
                              kQuickFollowing));
    ASSERT_TRUE(StreamedFromTheStart(monitor, 1)) << monitor.Stderr();

    ASSERT_TRUE(daemon->Signal(SIGKILL));
    ASSERT_TRUE(monitor.WaitForStderrLine("qorvr-monitor: device SimA is lost")) << monitor.Stderr();
    std::unique_ptr<ChildProcess> again = StartCounterDaemon("SimA", port);
    ASSERT_NE(nullptr, again) << broker.Stderr();
    ASSERT_TRUE(monitor.WaitForStderrLine("qorvr-monitor: device SimA is back")) << monitor.Stderr();
    EXPECT_TRUE(StreamedFromTheStart(monitor, 2)) << monitor.Stdout() << monitor.Stderr();
    ASSERT_TRUE(monitor.Signal(SIGINT));
    ASSERT_TRUE(monitor.WaitForExit());
    EXPECT_EQ(0, monitor.ExitCode()) << monitor.Stderr();
}

namespace {

ScriptedPeer::Script AnswerPing()
{
    return [](RawPeer& client, ScriptedPeer&) {
        if (client.ReadString() == std::optional<std::string>("PING"))
            client.SendString("OK");
    };
}

// A broker list of one daemon, broken off after its name when cut is set.
ScriptedPeer::Script ListOne(const std::string& name, int port, bool cut)
{
    return [name, port, cut](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX"))
            return;
        host.SendString("BEGIN_BROKER_ENUMERATION");
        host.SendString(name);
        if (cut) {
            host.Close();
            return;
        }
        host.SendString("localhost");
        host.SendInt(port);
        host.SendString("END_BROKER_ENUMERATION");
    };
}

int ClosedPort()
{
    qorvrtest::RawListener gone;
    return gone.GetPort();
}

int RunToEnd(ChildProcess& monitor, const std::vector<std::string>& arguments)
{
    if (!monitor.Start("qorvr-monitor", arguments) || !monitor.WaitForExit(std::chrono::seconds(120)))
        return -100;
    return monitor.ExitCode();
}

} // namespace

// A list that breaks off is an error, never "no device".
TEST(QorvrMonitorFollow, ABrokenBrokerListIsAnError)
{
    for (const char* command : {"list", "watch"}) {
        SCOPED_TRACE(command);
        ScriptedPeer broker({AnswerPing(), ListOne("Half", ClosedPort(), true)});
        ChildProcess monitor;
        EXPECT_EQ(1, RunToEnd(monitor, {"--port", std::to_string(broker.Port()), command}));
        EXPECT_NE(std::string::npos, monitor.Stderr().find("cannot list the devices of the broker at localhost port " +
                                                           std::to_string(broker.Port()) +
                                                           ": the broker's list broke off"))
            << monitor.Stderr();
        EXPECT_EQ(std::string::npos, monitor.Stdout().find("lists no device")) << monitor.Stdout();
    }
}

// A name with a newline, a made-up device line and a terminal escape is
// listed on one line, its control characters escaped.
TEST(QorvrMonitorFollow, ListEscapesTheControlCharactersOfNames)
{
    const std::string name = "Evil\ndevice 99  Fake\x1b[2J\r";
    ScriptedPeer broker({AnswerPing(), ListOne(name, ClosedPort(), false)});
    ChildProcess monitor;
    ASSERT_EQ(0, RunToEnd(monitor, {"--port", std::to_string(broker.Port()), "list"})) << monitor.Stderr();
    const std::string out = monitor.Stdout();
    EXPECT_EQ(std::string::npos, out.find('\x1b')) << out;
    EXPECT_EQ(std::string::npos, out.find('\r')) << out;
    EXPECT_NE(std::string::npos, out.find("  Evil\\x0adevice 99  Fake\\x1b[2J\\x0d\n")) << out;
    EXPECT_EQ(2, Occurrences(out, "\n")) << out; // the device and its lost kind
}

namespace {

constexpr int kFloodValues = 65536;

// A daemon with one kind of 65536 integers, streamed as fast as the host
// answers, until it says STOP or goes.
std::vector<ScriptedPeer::Script> FloodDaemon()
{
    auto reference = std::make_shared<int>(-1);
    auto enumerate = [reference](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX") || !host.ReadString())
            return;
        host.SendString("EVENT");
        host.SendString("Flood");
        host.SendInt(kFloodValues);
        host.SendInt(0);
        host.SendInt(0);
        *reference = host.ReadInt().value_or(-1);
        host.SendString("END_EVENT");
    };
    auto stream = [reference](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX") || !host.ReadString())
            return;
        std::string record = qorvrtest::WireInt(*reference);
        for (int i = 0; i < kFloodValues; ++i)
            record += qorvrtest::WireInt(i);
        for (;;) {
            if (!host.Send(record))
                return;
            if (host.ReadString() != std::optional<std::string>("OK"))
                return;
        }
    };
    return {enumerate, stream};
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kResidentBoundKb = 1500L * 1024; // the sanitizers' shadow and quarantine
#else
constexpr long kResidentBoundKb = 400L * 1024;
#endif

} // namespace

// Records of 65536 values flat out into a monitor whose output pipe nobody
// reads: its resident size stays bounded, the events it could not write are
// counted, and --duration ends it on time.
TEST(QorvrMonitorFollow, AFloodIntoAnUnreadPipeCostsBoundedMemoryAndEndsOnTime)
{
    ScriptedPeer daemon(FloodDaemon());
    ScriptedPeer broker({AnswerPing(), ListOne("Flood", daemon.Port(), false)});
    ChildProcess monitor;
    monitor.LeaveStdoutUnread();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(monitor.Start("qorvr-monitor", {"--port", std::to_string(broker.Port()), "watch", "--duration", "4",
                                                "Flood/Flood"}));
    long peakKb = 0;
    const bool ended = WaitUntil(
        [&] {
            peakKb = std::max(peakKb, monitor.ResidentKilobytes());
            return !monitor.IsRunning();
        },
        std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ended) << "still running after 60 s\n" << monitor.Stderr();
    ASSERT_TRUE(monitor.WaitForExit());
    const std::string errors = monitor.Stderr();
    EXPECT_EQ(0, monitor.ExitCode()) << errors;
    EXPECT_LT(took, std::chrono::seconds(40)) << errors;
    EXPECT_GT(peakKb, 0) << "its resident size could not be read";
    EXPECT_LT(peakKb, kResidentBoundKb) << errors;
    EXPECT_NE(std::string::npos, errors.find("events not written: the output did not keep up")) << errors;
}

// A daemon listing its kinds at one byte every 2 s costs list its deadline
// only: the real device is listed whole, the slow one is told broken.
TEST(QorvrMonitorFollow, ASlowDaemonDelaysNoOtherDeviceInTheList)
{
    PortBlock block;
    ChildProcess realBroker;
    const int realBrokerPort = StartBrokerProcess(realBroker, block.BrokerPort());
    ASSERT_GT(realBrokerPort, 0) << realBroker.Stderr();
    std::unique_ptr<ChildProcess> real = StartCounterDaemon("Real", realBrokerPort);
    ASSERT_NE(nullptr, real) << realBroker.Stderr();
    const int realPort = [&] {
        qorvrtest::RawPeer peer;
        if (!peer.Connect(realBrokerPort) || !peer.SendString("ORVIX") ||
            peer.ReadString() != std::optional<std::string>("BEGIN_BROKER_ENUMERATION"))
            return -1;
        peer.ReadString();
        peer.ReadString();
        return peer.ReadInt().value_or(-1);
    }();
    ASSERT_GT(realPort, 0);

    std::atomic<bool> stop{false};
    ScriptedPeer slow({qorvrtest::SlowKindListing(stop)});
    ScriptedPeer broker({AnswerPing(), [&](RawPeer& host, ScriptedPeer&) {
                             if (host.ReadString() != std::optional<std::string>("ORVIX"))
                                 return;
                             host.SendString("BEGIN_BROKER_ENUMERATION");
                             for (const auto& [name, port] : {std::pair{"Slow", slow.Port()}, {"Real", realPort}}) {
                                 host.SendString(name);
                                 host.SendString("localhost");
                                 host.SendInt(port);
                             }
                             host.SendString("END_BROKER_ENUMERATION");
                         }});
    ChildProcess monitor;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(monitor.Start("qorvr-monitor", {"--port", std::to_string(broker.Port()), "list"},
                              {{"QORVRListingTimeout", "1000"}}));
    ASSERT_TRUE(monitor.WaitForExit(std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - started;
    stop.store(true);
    EXPECT_EQ(1, monitor.ExitCode());
    EXPECT_LT(took, std::chrono::seconds(20)) << "one deadline, not 2 s per byte";
    EXPECT_NE(std::string::npos, monitor.Stdout().find("Counter#1")) << monitor.Stdout();
    EXPECT_NE(std::string::npos, monitor.Stderr().find("(Slow): its kind listing broke off or was refused"))
        << monitor.Stderr();
}
