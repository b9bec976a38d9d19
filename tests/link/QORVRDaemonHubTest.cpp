// A daemon serving several hosts at once: shared stream, own references, no peer holding another; the pipelined stream.
#include "DaemonTestPeers.h"
#include "QORSockets.h"
#include "QORVRDaemonHub.h"
#include "QORVRThreadedDaemon.h"
#include "TraceCapture.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace qorvrtest;

namespace {

// One kind, "Count" (1 integer): 1, 2, 3, ... over the daemon's one stream.
class TallyDaemon : public QORVRThreadedDaemon {
public:
    explicit TallyDaemon(float rate)
    {
        SetName("Tally");
        SetBrokerHost("localhost");
        SetMaxFrequency(rate);
        SetDeclarationPeriod(0);
    }
    ~TallyDaemon() override { Stop(); }

    void EnumerateEvents() override
    {
        ++enumerations;
        QORSockets& client = *GetClientSocket();
        client << "EVENT" << "Count" << 1 << 0 << 0;
        client >> _reference;
        client << "END_EVENT";
    }
    int SendEvent() override
    {
        QORSockets& client = *GetClientSocket();
        client << _reference << ++_value;
        char answer[32];
        client >> answer;
        return std::strcmp(answer, "OK") == 0 ? 1 : 0;
    }
    void Ping() override { ++pings; }

    std::atomic<int> enumerations{0};
    std::atomic<int> pings{0};

private:
    int _reference = 0;
    int _value = 0;
};

class DaemonHub : public ::testing::Test {
protected:
    void StartDaemon(float rate)
    {
        daemon = std::make_unique<TallyDaemon>(rate);
        ASSERT_EQ(daemon->Start(), 1);
        ASSERT_TRUE(broker.WaitFor("DAEMON"));
        port = daemon->GetOwnPort();
    }
    void TearDown() override
    {
        if (daemon)
            daemon->Stop();
        QORSockets::SetIOTimeout(10000);
    }

    // A whole kind listing that gives the kind that reference.
    void List(int reference)
    {
        RawPeer lister = ConnectAndSend(port, {"ORVIX", "EVENT_ENUM"});
        std::string kind = WireString("EVENT") + WireString("Count") + WireInt(1) + WireInt(0) + WireInt(0);
        ASSERT_EQ(HexBytes(lister.ReadBytes(kind.size()).value_or("")), HexBytes(kind));
        lister.SendInt(reference);
        ASSERT_EQ(lister.ReadString().value_or(""), "END_EVENT");
        lister.ShutdownWrite();
        EXPECT_EQ(lister.ReadUntilClosed().value_or("?"), "");
    }

    // A host's pipelined stream asking that window, past the grant of it.
    RawPeer StartPipelinedStream(int window)
    {
        RawPeer host = ConnectAndSend(port, {"ORVIX", "PSTART"});
        host.SendInt(window);
        EXPECT_EQ(host.ReadString().value_or(""), "PSTART");
        EXPECT_EQ(host.ReadInt().value_or(0), window);
        return host;
    }

    TraceCapture trace;
    ScriptedBroker broker;
    std::unique_ptr<TallyDaemon> daemon;
    int port = 0;
};

// A classic host's side of a stream: reads one record, answers it.
struct ClassicHost {
    RawPeer peer;
    int reference = 0;
    int last = 0;

    // The next record's value; checks its reference and that it follows the last.
    std::optional<int> Take(bool answer = true)
    {
        std::optional<int> got = peer.ReadInt();
        if (!got)
            return std::nullopt;
        EXPECT_EQ(*got, reference);
        std::optional<int> value = peer.ReadInt();
        if (!value)
            return std::nullopt;
        if (last != 0) {
            EXPECT_EQ(*value, last + 1) << "a record was lost or came twice";
        }
        last = *value;
        if (answer)
            peer.SendString("OK");
        return value;
    }
    bool TakeSome(int count)
    {
        for (int i = 0; i < count; ++i) {
            if (!Take())
                return false;
        }
        return true;
    }
};

} // namespace

TEST_F(DaemonHub, HostsStreamAtOnceEachWithTheReferencesOfItsListing)
{
    StartDaemon(500.0f);
    List(7);
    ClassicHost first{ConnectAndSend(port, {"ORVIX", "START"}), 7};
    ASSERT_TRUE(first.TakeSome(5));

    // A listing by a third party during the stream, and a ping, are answered
    // at once and change nothing for the stream under way.
    List(9);
    RawPeer pinger = ConnectAndSend(port, {"ORVIX", "PING"});
    pinger.ShutdownWrite();
    EXPECT_EQ(pinger.ReadUntilClosed().value_or("?"), "");
    ASSERT_TRUE(first.TakeSome(5));
    // The driver ran the ping between two records.
    EXPECT_TRUE(WaitUntil([&] {
        first.Take();
        return daemon->pings == 1;
    }));

    // The next host takes the references of the latest listing, and joins
    // the same stream: both get every record from then on.
    ClassicHost second{ConnectAndSend(port, {"ORVIX", "START"}), 9};
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(first.Take());
        ASSERT_TRUE(second.Take());
    }
    EXPECT_GE(second.last, first.last - 1);
    // The driver listed its kinds once, whatever the hosts asked.
    EXPECT_EQ(daemon->enumerations, 1);

    // One host stops; the other streams on; the driver's stream ends with
    // the last host.
    second.peer.SendString("STOP");
    ASSERT_TRUE(first.TakeSome(10));
    first.peer.SendString("STOP");
    first.peer.ShutdownWrite();
    ASSERT_TRUE(WaitUntil([&] { return trace.Count("VRDaemon", "Stream over for the host at 127.0.0.1.") == 2; }));
}

// The driver is answered ahead, so a daemon may stop while a classic host
// still owes the answer to its last record: the end marker waits for that
// answer and still comes, after every record of the stream.
TEST_F(DaemonHub, AStoppingDaemonsEndMarkerWaitsForAClassicHostsLastAnswer)
{
    StartDaemon(0.0f);
    List(3);
    ClassicHost host{ConnectAndSend(port, {"ORVIX", "START"}), 3};
    ASSERT_TRUE(host.TakeSome(20));
    ASSERT_TRUE(host.Take(false));
    std::thread stopper([&] { daemon->Stop(); });
    host.peer.SendString("OK");
    auto readToTheEnd = [&]() -> std::string {
        for (int records = 0; records < 1000; ++records) {
            std::optional<int> reference = host.peer.ReadInt();
            if (!reference)
                return "the stream ended without its end marker";
            if (*reference == -1)
                return "end marker";
            std::optional<int> value = host.peer.ReadInt();
            if (!value || *value != host.last + 1)
                return "a record was lost or broken";
            host.last = *value;
            host.peer.SendString("OK");
        }
        return "no end marker after 1000 records";
    };
    const std::string outcome = readToTheEnd();
    stopper.join();
    EXPECT_EQ(outcome, "end marker");
}

TEST_F(DaemonHub, AStalledHostIsDroppedWithoutCostingTheOthersARecord)
{
    QORSockets::SetIOTimeout(1000);
    StartDaemon(500.0f);
    List(1);
    ClassicHost stalled{ConnectAndSend(port, {"ORVIX", "START"}), 1};
    ASSERT_TRUE(stalled.Take(false));
    std::atomic<bool> stalledClosed{false};
    std::thread watcher([&] {
        stalled.peer.ReadUntilClosed();
        stalledClosed = true;
    });

    ClassicHost live{ConnectAndSend(port, {"ORVIX", "START"}), 1};
    int afterDrop = 0;
    while (afterDrop < 50) {
        ASSERT_TRUE(live.Take());
        afterDrop += stalledClosed ? 1 : 0;
    }
    watcher.join();
    EXPECT_EQ(trace.Count("VRDaemon", "Host 127.0.0.1 dropped: no progress within the I/O time-out."), 1);
}

TEST_F(DaemonHub, IdleAndSlowClientsHoldNobody)
{
    // A daemon that waited on these clients would hold the others for a minute.
    QORSockets::SetIOTimeout(60000);
    StartDaemon(200.0f);
    std::vector<RawPeer> idle(4);
    for (RawPeer& peer : idle)
        ASSERT_TRUE(peer.Connect(port));
    RawPeer slow;
    ASSERT_TRUE(slow.Connect(port));
    slow.Send(WireString("ORVIX").substr(0, 3));

    List(3);
    ClassicHost host{ConnectAndSend(port, {"ORVIX", "START"}), 3};
    ASSERT_TRUE(host.TakeSome(10));

    // Each is closed once its request's deadline has passed.
    for (RawPeer& peer : idle)
        EXPECT_EQ(peer.ReadUntilClosed().value_or("?"), "");
    EXPECT_EQ(slow.ReadUntilClosed().value_or("?"), "");
    ASSERT_TRUE(host.TakeSome(5));
}

TEST_F(DaemonHub, ClientsPastTheCapAreClosedAtOnce)
{
    StartDaemon(0.0f);
    // Held in the middle of their requests.
    std::vector<RawPeer> held(QORVRDaemonHub::kMaxClientsPerAddress);
    for (RawPeer& peer : held) {
        ASSERT_TRUE(peer.Connect(port));
        peer.SendString("ORVIX");
    }
    ASSERT_TRUE(WaitUntil([&] { return trace.Count("VRDaemon", "ORVIX connected.") == int(held.size()); }));
    ASSERT_TRUE(WaitUntil([&] {
        RawPeer extra;
        return extra.Connect(port) && trace.Count("VRDaemon", "Client from 127.0.0.1 refused: too many clients.") > 0;
    }));
    // The held ones go, and the daemon serves again.
    held.clear();
    ASSERT_TRUE(WaitUntil([&] {
        RawPeer pinger = ConnectAndSend(port, {"ORVIX", "PING"});
        pinger.ShutdownWrite();
        pinger.ReadUntilClosed();
        return daemon->pings > 0;
    }));
}

TEST_F(DaemonHub, FeaturesNameThePipelinedStream)
{
    StartDaemon(0.0f);
    RawPeer asker = ConnectAndSend(port, {"ORVIX", "FEATURES"});
    asker.ShutdownWrite();
    EXPECT_EQ(HexBytes(asker.ReadUntilClosed().value_or("")),
              HexBytes(WireString("FEATURES") + WireString("PIPELINE") + WireString("END_FEATURES")));
}

TEST_F(DaemonHub, APipelinedStreamKeepsToItsWindow)
{
    StartDaemon(0.0f);
    List(5);
    RawPeer host = StartPipelinedStream(4);
    ASSERT_FALSE(HasFailure());
    auto takeRecords = [&host](int count, int* last) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(host.ReadInt().value_or(0), 5);
            int value = host.ReadInt().value_or(0);
            if (*last != 0) {
                EXPECT_EQ(value, *last + 1);
            }
            *last = value;
        }
    };
    int last = 0;
    takeRecords(4, &last);
    // A full window: nothing more until an acknowledgement.
    host.SetTimeout(300);
    EXPECT_FALSE(host.ReadBytes(1).has_value());
    host.SetTimeout(RawPeer::kDefaultTimeoutMs);
    host.SendString("ACK");
    host.SendInt(2);
    takeRecords(2, &last);
    // More than is in flight is a malformed answer: the stream ends.
    host.SendString("ACK");
    host.SendInt(5);
    std::optional<std::string> rest = host.ReadUntilClosed();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->size() % 10, 0u) << "whole records only";
    EXPECT_EQ(trace.Count("VRDaemon", "Host 127.0.0.1 dropped: a malformed answer."), 1);
}

TEST_F(DaemonHub, PipelinedWindowsAreGrantedWithinTheirBounds)
{
    StartDaemon(100.0f);
    List(1);
    struct Case {
        int asked;
        int granted; // 0: refused, closed
    };
    for (Case c : {Case{1, 1}, Case{4096, QORVRDaemonHub::kMaxPipelineWindow}, Case{0, 0}, Case{4097, 0}}) {
        SCOPED_TRACE(c.asked);
        RawPeer host = ConnectAndSend(port, {"ORVIX", "PSTART"});
        host.SendInt(c.asked);
        if (c.granted == 0) {
            EXPECT_EQ(host.ReadUntilClosed().value_or("?"), "");
            continue;
        }
        ASSERT_EQ(host.ReadString().value_or(""), "PSTART");
        EXPECT_EQ(host.ReadInt().value_or(0), c.granted);
        ASSERT_EQ(host.ReadInt().value_or(0), 1);
        host.ReadInt();
        host.SendString("STOP");
        host.ShutdownWrite();
        // What was in flight may still come; then the daemon closes.
        EXPECT_TRUE(host.ReadUntilClosed().has_value());
    }
}

TEST_F(DaemonHub, AStopEndsAPipelinedStreamWithTheEndMarker)
{
    StartDaemon(200.0f);
    List(2);
    RawPeer host = StartPipelinedStream(8);
    ASSERT_FALSE(HasFailure());
    std::thread stopper;
    for (int records = 0;;) {
        std::optional<int> reference = host.ReadInt();
        ASSERT_TRUE(reference.has_value());
        if (*reference == -1)
            break;
        ASSERT_EQ(*reference, 2);
        host.ReadInt();
        host.SendString("ACK");
        host.SendInt(1);
        if (++records == 5)
            stopper = std::thread([this] { daemon->Stop(); });
    }
    // Acknowledgements after the marker are skipped; STOP ends it.
    host.SendString("ACK");
    host.SendInt(1);
    host.SendString("STOP");
    EXPECT_EQ(host.ReadUntilClosed().value_or("?"), "");
    stopper.join();
    EXPECT_TRUE(broker.WaitFor("UN_DAEMON"));
}

TEST_F(DaemonHub, ADaemonDeclaresItselfAgainEveryPeriod)
{
    daemon = std::make_unique<TallyDaemon>(0.0f);
    daemon->SetDeclarationPeriod(50);
    ASSERT_EQ(daemon->Start(), 1);
    ASSERT_TRUE(broker.WaitFor("DAEMON", 3));
    for (const BrokerRequest& request : broker.Requests())
        EXPECT_EQ(request.port, daemon->GetOwnPort());
    // Repeated declarations are quiet.
    EXPECT_EQ(trace.Count("VRDaemon", "Daemon declared to the broker."), 1);
    daemon->Stop();
    int declared = broker.Count("DAEMON");
    ASSERT_TRUE(broker.WaitFor("UN_DAEMON"));
    // None comes after the undeclaration.
    EXPECT_EQ(broker.Requests().back().word, "UN_DAEMON");
    EXPECT_EQ(broker.Count("DAEMON"), declared);
}
