// Host applications that die or freeze while a daemon streams to them: the
// daemon notices (a closed connection at once, a silent one after its I/O
// time-out) and serves the next host as if nothing had happened.

#include "FaultRoles.h"
#include "FaultTest.h"

#include <signal.h>

using namespace faulttest;
using qorvrtest::ChildProcess;

TEST_F(FaultTest, ADaemonWhoseHostDiedOrFrozeMidStreamServesTheNextHost)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    const Case cases[] = {{"Threaded", {"--kinds", "counter"}}, {"Exec", {"--kinds", "counter", "--exec"}}};
    // Each host ends at another point of its stream; the frozen one is never
    // continued. The hosts are this program's host role and qorvr-monitor.
    struct HostEnd {
        bool monitor;
        bool frozen; // else killed
    };
    const HostEnd hostEnds[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ChildProcess* daemon = StartDaemon(test.name, "100", test.options, {{"QORVRIOTimeout", "2000"}});
        ASSERT_NE(nullptr, daemon) << Output();
        std::vector<std::unique_ptr<ChildProcess>> hosts;
        for (const HostEnd& end : hostEnds) {
            SCOPED_TRACE(end.monitor ? "qorvr-monitor" : "host role");
            SCOPED_TRACE(end.frozen ? "frozen" : "killed");
            hosts.push_back(std::make_unique<ChildProcess>());
            ChildProcess& ended = *hosts.back();
            if (end.monitor) {
                const std::string kind = std::string(test.name) + "/Counter";
                ASSERT_TRUE(ended.Start("qorvr-monitor", {"--port", std::to_string(BrokerPort()), "watch", kind}));
                ASSERT_TRUE(ended.WaitForStdoutLine("Counter")) << ended.Stdout() << ended.Stderr() << Output();
            } else {
                ASSERT_TRUE(StartRole(ended, "host", test.name, BrokerPort()));
                ASSERT_TRUE(ended.WaitForStdoutLine("host streaming")) << ended.Stdout() << ended.Stderr() << Output();
            }
            ASSERT_TRUE(end.frozen ? ended.Freeze() : ended.Signal(SIGKILL));
        }

        FaultHost& host = Host();
        const int follower = host.Follow(host.KindOf(host.DeviceNamed(test.name), "Counter"));
        ASSERT_NE(0, follower);
        ASSERT_TRUE(host.SeeMore(follower, "Counter", 20)) << Output();
        // It joins the daemon's one stream at once (the frozen host, until it
        // is dropped, keeps that stream going): every Counter in order.
        const std::vector<int> counters = FirstIntegers(host.SeenBy(follower), "Counter");
        ASSERT_FALSE(counters.empty());
        for (size_t i = 1; i < counters.size(); ++i)
            EXPECT_EQ(counters[i - 1] + 1, counters[i]) << "at " << i;
        EXPECT_EQ(4, StreamsStarted(*daemon));
        EXPECT_TRUE(daemon->IsRunning());
        ReleaseHost();
    }
}
