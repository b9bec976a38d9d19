// The daemon connection read on the application's main loop: records taken
// in its turns without blocking, and every way such a stream ends.

#include "QORDaemonConnection.h"

#include "QORApplication.h"
#include "QORSockets.h"

#include "HostLoop.h"
#include "ScriptedPeer.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace qorvrtest;

namespace {

constexpr int LostNumber = 100;
constexpr int TrackerNumber = 101;

// Numbers "LOST" and "Tracker"; keeps each record's number and first double,
// and whether it came on the main thread.
struct LoopOwner {
    std::vector<int> numbers;
    std::vector<double> firstDoubles;
    bool offMainThread = false;

    static int OnKind(void*, const char* name) { return std::string(name) == "LOST" ? LostNumber : TrackerNumber; }
    static void OnValues(void* self, int number, int*, int, int*, int, double* doubles, int nbDoubles)
    {
        auto* owner = static_cast<LoopOwner*>(self);
        owner->numbers.push_back(number);
        owner->firstDoubles.push_back(doubles && nbDoubles > 0 ? doubles[0] : -1.0);
        owner->offMainThread |= !QORApplication::MainApplication()->IsMainThread();
    }
    int Lost() const
    {
        int count = 0;
        for (int number : numbers)
            count += number == LostNumber;
        return count;
    }
};

std::string TrackerRecord(double first)
{
    std::string bytes = WireInt(1) + WireDouble(first);
    for (int i = 1; i < 7; ++i)
        bytes += WireDouble(0.0);
    return bytes;
}

void ListTracker(RawPeer& client, ScriptedPeer&)
{
    client.ReadString();
    client.ReadString();
    client.SendString("EVENT");
    client.SendString("Tracker");
    client.SendInt(0);
    client.SendInt(0);
    client.SendInt(7);
    client.ReadInt();
    client.SendString("END_EVENT");
}

// Reads "ORVIX", the command, and notes the command.
void ReadStart(RawPeer& client, ScriptedPeer& peer)
{
    client.ReadString();
    peer.Note(client.ReadString().value_or("<none>"));
}

class DaemonConnectionLoopTest : public ::testing::Test {
protected:
    void SetUp() override { QORDaemonConnection::SetReading(QORDaemonConnection::MainLoopReading); }
    void TearDown() override
    {
        _connection.reset();
        QORSockets::SetIOTimeout(_ioTimeout);
    }
    QORDaemonConnection* Connect(const ScriptedPeer& daemon)
    {
        _connection = std::make_unique<QORDaemonConnection>(&_owner, daemon.Port(), "localhost", &LoopOwner::OnKind,
                                                            &LoopOwner::OnValues);
        EXPECT_EQ(1, _connection->Enumerate());
        return _connection.get();
    }
    bool Pump(const std::function<bool()>& condition) { return PumpUntil(_application, condition); }

    QORApplication _application{"loop-reading"};
    int _ioTimeout = QORSockets::GetIOTimeout();
    LoopOwner _owner;
    std::unique_ptr<QORDaemonConnection> _connection;
};

} // namespace

// A record cut in two waits in the connection's buffer for its rest; the end
// marker is answered STOP and reported once; all on the main thread.
TEST_F(DaemonConnectionLoopTest, ARecordSplitAcrossReadsWaitsForItsRestAndTheEndMarkerIsReportedOnce)
{
    std::atomic<bool> firstHalfSeen{false};
    std::atomic<bool> restWanted{false};
    ScriptedPeer daemon({
        ListTracker,
        [&](RawPeer& client, ScriptedPeer& peer) {
            ReadStart(client, peer);
            const std::string record = TrackerRecord(2.5);
            client.Send(record.substr(0, 23));
            firstHalfSeen = true;
            WaitUntil([&] { return restWanted.load(); });
            client.Send(record.substr(23));
            peer.Note(client.ReadString().value_or("<none>"));
            client.SendInt(-1);
            peer.Note(client.ReadString().value_or("<none>"));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    connection->StartStreaming();
    EXPECT_TRUE(connection->IsReadOnMainLoop());
    ASSERT_TRUE(WaitUntil([&] { return firstHalfSeen.load(); }));
    // Turns that find half a record deliver nothing and do not block.
    for (int turn = 0; turn < 5; ++turn)
        _application.ProcessEvents(10);
    EXPECT_TRUE(_owner.numbers.empty());
    restWanted = true;

    ASSERT_TRUE(Pump([&] { return _owner.Lost() > 0; }));
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(Pump([&] { return !connection->IsStreaming(); }));
    EXPECT_EQ((std::vector<int>{TrackerNumber, LostNumber}), _owner.numbers);
    EXPECT_EQ(2.5, _owner.firstDoubles[0]);
    EXPECT_FALSE(_owner.offMainThread);
    EXPECT_EQ((std::vector<std::string>{"START", "OK", "STOP"}), daemon.Notes());
    EXPECT_FALSE(connection->IsReadOnMainLoop());
}

// A daemon silent in the middle of a record is lost after the I/O time-out.
TEST_F(DaemonConnectionLoopTest, ADaemonSilentMidRecordIsLostAfterTheIOTimeout)
{
    constexpr int timeoutMs = 400;
    QORSockets::SetIOTimeout(timeoutMs);
    ScriptedPeer daemon({
        ListTracker,
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadStart(client, peer);
            client.Send(TrackerRecord(1.0).substr(0, 30));
            // The host closes once it has given the record up.
            client.ReadUntilClosed();
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    const auto start = std::chrono::steady_clock::now();
    connection->StartStreaming();
    ASSERT_TRUE(Pump([&] { return _owner.Lost() > 0; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs));
    EXPECT_EQ((std::vector<int>{LostNumber}), _owner.numbers);
    EXPECT_FALSE(connection->IsStreaming());
    ASSERT_TRUE(daemon.WaitServed(2));
}

// A stop asked on another thread ends a quiet stream in the loop's next
// turn, and one asked on the main thread between turns at once; neither is
// a loss.
TEST_F(DaemonConnectionLoopTest, AStopEndsAQuietStreamWithStopAndNoLostReport)
{
    for (const bool fromAnotherThread : {true, false}) {
        SCOPED_TRACE(fromAnotherThread ? "another thread" : "main thread");
        ScriptedPeer daemon({
            ListTracker,
            [](RawPeer& client, ScriptedPeer& peer) {
                ReadStart(client, peer);
                client.Send(TrackerRecord(1.0));
                peer.Note(client.ReadString().value_or("<none>"));
                peer.Note(client.ReadString().value_or("<none>"));
            },
        });
        _owner = LoopOwner();
        QORDaemonConnection* connection = Connect(daemon);
        connection->StartStreaming();
        ASSERT_TRUE(Pump([&] { return !_owner.numbers.empty(); }));
        if (fromAnotherThread) {
            std::thread stopper([&] { connection->RequestStop(); });
            stopper.join();
            EXPECT_TRUE(connection->IsStreaming());
            ASSERT_TRUE(Pump([&] { return !connection->IsStreaming(); }));
        } else {
            connection->RequestStop();
            EXPECT_FALSE(connection->IsStreaming());
        }
        ASSERT_TRUE(daemon.WaitServed(2));
        EXPECT_EQ((std::vector<std::string>{"START", "OK", "STOP"}), daemon.Notes());
        EXPECT_EQ((std::vector<int>{TrackerNumber}), _owner.numbers);
    }
}

// Destroying a connection whose stream the loop reads ends it with STOP,
// from the main thread as from another one.
TEST_F(DaemonConnectionLoopTest, DestroyingAConnectionReadOnTheLoopEndsItsStream)
{
    for (const bool fromAnotherThread : {true, false}) {
        SCOPED_TRACE(fromAnotherThread ? "another thread" : "main thread");
        ScriptedPeer daemon({
            ListTracker,
            [](RawPeer& client, ScriptedPeer& peer) {
                ReadStart(client, peer);
                client.Send(TrackerRecord(1.0));
                peer.Note(client.ReadString().value_or("<none>"));
                peer.Note(client.ReadString().value_or("<none>"));
            },
        });
        _owner = LoopOwner();
        QORDaemonConnection* connection = Connect(daemon);
        connection->StartStreaming();
        ASSERT_TRUE(Pump([&] { return !_owner.numbers.empty(); }));
        if (fromAnotherThread) {
            std::thread destroyer([&] { _connection.reset(); });
            destroyer.join();
        } else {
            _connection.reset();
        }
        ASSERT_TRUE(daemon.WaitServed(2));
        EXPECT_EQ((std::vector<std::string>{"START", "OK", "STOP"}), daemon.Notes());
        EXPECT_EQ(0, _owner.Lost());
    }
}
