// Daemons that die or freeze under a host that streams from them: the host
// reports each loss once, keeps serving its other daemons, and every stop,
// ReBuild and release still completes.

#include "FaultRoles.h"
#include "FaultTest.h"

#include "QORDeviceManager.h"
#include "QORSockets.h"

#include <signal.h>

#include <chrono>

using namespace faulttest;
using qorvrtest::ChildProcess;

namespace {

constexpr int kIOTimeoutMs = 2000;

// A short I/O time-out for the sockets of this process while it lives.
class ShortIOTimeout {
public:
    ShortIOTimeout() : _previous(QORSockets::GetIOTimeout()) { QORSockets::SetIOTimeout(kIOTimeoutMs); }
    ~ShortIOTimeout() { QORSockets::SetIOTimeout(_previous); }

private:
    int _previous;
};

} // namespace

TEST_F(FaultTest, ADaemonKilledMidStreamIsLostOnceAndTheOtherStreamsOn)
{
    ChildProcess* alpha = StartDaemon("Alpha", "100", {"--kinds", "counter"});
    ASSERT_TRUE(alpha && StartDaemon("Beta", "100", {"--kinds", "counter"})) << Output();
    FaultHost& host = Host();
    const int alphaId = host.DeviceNamed("Alpha");
    const int betaId = host.DeviceNamed("Beta");
    QORListValQORVRDeviceEvent alphaKinds = host.KindOf(alphaId, "Counter");
    alphaKinds.Append(host.KindOf(alphaId, "LOST"));
    const int alphaFollower = host.Follow(alphaKinds);
    const int betaFollower = host.Follow(host.KindOf(betaId, "Counter"));
    ASSERT_TRUE(alphaFollower && betaFollower);
    ASSERT_TRUE(host.SeeMore(alphaFollower, "Counter", 5) && host.SeeMore(betaFollower, "Counter", 5)) << Output();

    ASSERT_TRUE(alpha->Signal(SIGKILL));
    ASSERT_TRUE(alpha->WaitForExit());
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(alphaFollower, "LOST") > 0; })) << Output();
    // The main loop goes on: Beta's events keep coming, and Alpha reports
    // nothing more.
    ASSERT_TRUE(host.SeeMore(betaFollower, "Counter", 20)) << Output();
    const std::vector<Seen>& fromAlpha = host.SeenBy(alphaFollower);
    EXPECT_EQ(1u, host.CountOf(alphaFollower, "LOST"));
    EXPECT_EQ("LOST", fromAlpha.back().kind);
    EXPECT_EQ(alphaId, fromAlpha.back().deviceId);
    // Every record Alpha sent before it died came through, in order.
    EXPECT_TRUE(CountsUpFromOne(FirstIntegers(fromAlpha, "Counter")));

    // The broker no longer reaches Alpha: ReBuild drops its box, and only it.
    host.Manager()->ReBuild();
    EXPECT_EQ(1, host.DeviceCount()) << Output();
    EXPECT_EQ(QORString("UnknownID"), host.Manager()->GetDeviceName(alphaId));
    EXPECT_EQ(betaId, host.DeviceNamed("Beta"));
    ASSERT_TRUE(host.SeeMore(betaFollower, "Counter", 10)) << Output();
    EXPECT_TRUE(CountsUpFromOne(FirstIntegers(host.SeenBy(betaFollower), "Counter")));
}

namespace {

bool HasSentHalfRecord(const ChildProcess& daemon)
{
    return daemon.Stdout().find("half record sent 1") != std::string::npos;
}

} // namespace

// The daemon stops itself after the first integer of its second record: the
// host's read of the rest gets no byte, and the I/O time-out ends the stream.
TEST_F(FaultTest, ADaemonFrozenInTheMiddleOfARecordIsLostAfterTheIOTimeout)
{
    ShortIOTimeout timeout;
    ChildProcess daemon;
    ASSERT_TRUE(StartRole(daemon, "half-record", "Halves", BrokerPort()));
    ASSERT_TRUE(daemon.WaitForStdoutLine("declared at")) << daemon.Stdout() << daemon.Stderr();
    FaultHost& host = Host();
    const int id = host.DeviceNamed("Halves");
    QORListValQORVRDeviceEvent kinds = host.KindOf(id, "Pair");
    kinds.Append(host.KindOf(id, "LOST"));
    const int follower = host.Follow(kinds);
    ASSERT_NE(0, follower);

    // Turning the loop meanwhile: a host may read its streams on it.
    ASSERT_TRUE(host.PumpUntil([&] { return HasSentHalfRecord(daemon); })) << daemon.Stdout() << daemon.Stderr();
    const auto frozen = std::chrono::steady_clock::now();
    // A frozen daemon still takes connections (the kernel queues them), so
    // the broker keeps it listed and ReBuild keeps its box.
    host.Manager()->ReBuild();
    EXPECT_EQ(id, host.DeviceNamed("Halves"));

    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(follower, "LOST") > 0; })) << Output();
    EXPECT_GE(std::chrono::steady_clock::now() - frozen, std::chrono::milliseconds(kIOTimeoutMs / 2));
    // The whole record came, the cut one did not; the loss once.
    const std::vector<Seen>& seen = host.SeenBy(follower);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("Pair", seen[0].kind);
    EXPECT_EQ((std::vector<int>{1, 2}), seen[0].integers);
    EXPECT_EQ("LOST", seen[1].kind);

    host.Forget(follower);
    ASSERT_TRUE(daemon.Signal(SIGKILL));
    ASSERT_TRUE(daemon.WaitForExit());
    host.Manager()->ReBuild();
    EXPECT_EQ(0, host.DeviceCount());
}

// The host stops following a daemon that froze mid-stream, and the daemon
// then leaves the broker's list: the stop returns at once, and the ReBuild
// that drops the box waits for its connection thread only as long as the I/O
// time-out (a frozen real daemon most likely froze between two records,
// where the stream ends within one wait slice). Then the whole host goes.
TEST_F(FaultTest, StopAndReBuildCompleteWhileADaemonIsFrozenMidStream)
{
    struct Case {
        const char* name;
        bool scripted; // the half-record daemon, else a qorvr-simdaemon
    };
    const Case cases[] = {{"HalfRecord", true}, {"SimDaemon", false}};
    ShortIOTimeout timeout;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ChildProcess scripted;
        ChildProcess* daemon = &scripted;
        if (test.scripted) {
            ASSERT_TRUE(StartRole(scripted, "half-record", test.name, BrokerPort()));
            ASSERT_TRUE(scripted.WaitForStdoutLine("declared at")) << scripted.Stderr();
        } else {
            daemon = StartDaemon(test.name, "100", {"--kinds", "counter"});
            ASSERT_NE(nullptr, daemon) << Output();
        }
        FaultHost& host = Host();
        const int id = host.DeviceNamed(test.name);
        const int follower = host.Follow(host.KindOf(id, test.scripted ? "Pair" : "Counter"));
        ASSERT_NE(0, follower);
        if (test.scripted) {
            ASSERT_TRUE(host.PumpUntil([&] { return HasSentHalfRecord(*daemon); })) << daemon->Stderr();
        } else {
            ASSERT_TRUE(host.SeeMore(follower, "Counter", 5)) << Output();
            ASSERT_TRUE(daemon->Freeze());
        }

        host.Forget(follower);
        ASSERT_TRUE(SendToBroker(BrokerPort(), {"UN_DAEMON", test.name}));
        host.Manager()->ReBuild();
        EXPECT_EQ(0, host.DeviceCount());
        ReleaseHost();
        ASSERT_TRUE(daemon->Thaw());
    }
}

// A daemon started again after a crash takes the port of its predecessor, so
// the broker lists it at the same address under the same name. It knows none
// of the references the host gave the dead process: the box of the lost
// daemon must not be kept for it, or no stream of it could ever start.
TEST_F(FaultTest, ADaemonRestartedAtTheAddressOfALostOneGetsABoxOfItsOwn)
{
    ChildProcess* alpha = StartDaemon("Alpha", "100", {"--kinds", "counter"});
    ASSERT_NE(nullptr, alpha) << Output();
    const int port = ListedDaemons()["Alpha"];
    FaultHost& host = Host();
    const int lostId = host.DeviceNamed("Alpha");
    QORListValQORVRDeviceEvent kinds = host.KindOf(lostId, "Counter");
    kinds.Append(host.KindOf(lostId, "LOST"));
    const int follower = host.Follow(kinds);
    ASSERT_TRUE(host.SeeMore(follower, "Counter", 5)) << Output();
    ASSERT_TRUE(alpha->Signal(SIGKILL));
    ASSERT_TRUE(alpha->WaitForExit());
    ASSERT_TRUE(host.PumpUntil([&] { return host.CountOf(follower, "LOST") > 0; })) << Output();

    ASSERT_NE(nullptr, StartDaemon("Alpha", "100", {"--kinds", "counter"})) << Output();
    ASSERT_EQ(port, ListedDaemons()["Alpha"]);
    host.Manager()->ReBuild();
    ASSERT_EQ(1, host.DeviceCount());
    const int restartedId = host.DeviceNamed("Alpha");
    EXPECT_NE(lostId, restartedId);
    const int again = host.Follow(host.KindOf(restartedId, "Counter"));
    ASSERT_NE(0, again);
    ASSERT_TRUE(host.SeeMore(again, "Counter", 5)) << Output();
    EXPECT_TRUE(CountsUpFromOne(FirstIntegers(host.SeenBy(again), "Counter")));

    // A box that streams is kept by the next ReBuild as ever.
    host.Manager()->ReBuild();
    EXPECT_EQ(restartedId, host.DeviceNamed("Alpha"));
    ASSERT_TRUE(host.SeeMore(again, "Counter", 5)) << Output();
}
