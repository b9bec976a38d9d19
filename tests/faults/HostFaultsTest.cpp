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
        int signal;
    };
    const HostEnd hostEnds[] = {{false, SIGKILL}, {true, SIGKILL}, {false, SIGSTOP}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ChildProcess* daemon = StartDaemon(test.name, "100", test.options, {{"QORVRIOTimeout", "2000"}});
        ASSERT_NE(nullptr, daemon) << Output();
        std::vector<std::unique_ptr<ChildProcess>> hosts;
        for (const HostEnd& end : hostEnds) {
            SCOPED_TRACE(end.monitor ? "qorvr-monitor" : "host role");
            SCOPED_TRACE(end.signal);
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
            ASSERT_TRUE(ended.Signal(end.signal));
        }

        FaultHost& host = Host();
        const int follower = host.Follow(host.KindOf(host.DeviceNamed(test.name), "Counter"));
        ASSERT_NE(0, follower);
        ASSERT_TRUE(host.SeeMore(follower, "Counter", 20)) << Output();
        // A stream of its own from the first record on.
        EXPECT_TRUE(CountsUpFromOne(FirstIntegers(host.SeenBy(follower), "Counter")));
        EXPECT_EQ(4, StreamsStarted(*daemon));
        EXPECT_TRUE(daemon->IsRunning());
        ReleaseHost();
    }
}
