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
#include <memory>
#include <mutex>
#include <optional>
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

// A stream of one record, then quiet: notes the host's next two words (its
// answer to the record, and what ends the stream).
void SendOneRecordThenNoteTwoWords(RawPeer& client, ScriptedPeer& peer)
{
    ReadStart(client, peer);
    client.Send(TrackerRecord(1.0));
    peer.Note(client.ReadString().value_or("<none>"));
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
    // Connects, starts the stream and runs the loop until its first record
    // came; null when it did not come.
    QORDaemonConnection* StreamOneRecord(const ScriptedPeer& daemon)
    {
        QORDaemonConnection* connection = Connect(daemon);
        connection->StartStreaming();
        return Pump([&] { return !_owner.numbers.empty(); }) ? connection : nullptr;
    }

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

// The time-out runs while no byte comes, not over the whole record: a
// record trickling in for longer than the time-out in all is taken.
TEST_F(DaemonConnectionLoopTest, ARecordThatTricklesInLongerThanTheIOTimeoutIsTaken)
{
    constexpr int timeoutMs = 1000;
    QORSockets::SetIOTimeout(timeoutMs);
    ScriptedPeer daemon({
        ListTracker,
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadStart(client, peer);
            // A byte every 40 ms: 68 bytes, well over the time-out in all.
            for (char byte : TrackerRecord(3.5)) {
                client.Send(std::string(1, byte));
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            peer.Note(client.ReadString().value_or("<none>"));
            client.SendInt(-1);
            peer.Note(client.ReadString().value_or("<none>"));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    connection->StartStreaming();
    ASSERT_TRUE(Pump([&] { return _owner.Lost() > 0; }));
    EXPECT_EQ((std::vector<int>{TrackerNumber, LostNumber}), _owner.numbers);
    EXPECT_EQ(3.5, _owner.firstDoubles[0]);
    ASSERT_TRUE(daemon.WaitServed(2));
    EXPECT_EQ((std::vector<std::string>{"START", "OK", "STOP"}), daemon.Notes());
}

// A stop asked on another thread ends a quiet stream in the loop's next
// turn, and one asked on the main thread between turns at once; neither is
// a loss.
TEST_F(DaemonConnectionLoopTest, AStopEndsAQuietStreamWithStopAndNoLostReport)
{
    for (const bool fromAnotherThread : {true, false}) {
        SCOPED_TRACE(fromAnotherThread ? "another thread" : "main thread");
        ScriptedPeer daemon({ListTracker, SendOneRecordThenNoteTwoWords});
        _owner = LoopOwner();
        QORDaemonConnection* connection = StreamOneRecord(daemon);
        ASSERT_NE(connection, nullptr);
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
        ScriptedPeer daemon({ListTracker, SendOneRecordThenNoteTwoWords});
        _owner = LoopOwner();
        QORDaemonConnection* connection = StreamOneRecord(daemon);
        ASSERT_NE(connection, nullptr);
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

namespace {

// A daemon that knows the feature query and offers the pipelined stream.
void OfferPipeline(RawPeer& client, ScriptedPeer&)
{
    client.ReadString();
    client.ReadString();
    client.SendString("FEATURES");
    client.SendString("PIPELINE");
    client.SendString("END_FEATURES");
}

// Reads the host's acknowledgements until they cover count records, or
// until a STOP (noted); the total acknowledged.
int ReadAcknowledgements(RawPeer& client, ScriptedPeer& peer, int count)
{
    int acknowledged = 0;
    while (acknowledged < count) {
        const std::string word = client.ReadString().value_or("<none>");
        if (word != "ACK") {
            peer.Note(word);
            break;
        }
        acknowledged += client.ReadInt().value_or(1000);
    }
    return acknowledged;
}

std::string TrackerRecords(int first, int count)
{
    std::string bytes;
    for (int value = first; value < first + count; ++value)
        bytes += TrackerRecord(value);
    return bytes;
}

// A pipelined daemon's stream: the grant and a whole window of records, then,
// once the host acknowledged them, three more and the end marker; notes the
// window asked, what was acknowledged and the host's last word.
void GrantAWindowThenEnd(RawPeer& client, ScriptedPeer& peer, int granted, std::atomic<bool>* windowSent)
{
    ReadStart(client, peer);
    peer.Note(std::to_string(client.ReadInt().value_or(0)));
    client.Send(WireString("PSTART") + WireInt(granted) + TrackerRecords(1, granted));
    if (windowSent)
        *windowSent = true;
    peer.Note("acknowledged " + std::to_string(ReadAcknowledgements(client, peer, granted)));
    client.Send(TrackerRecords(granted + 1, 3) + WireInt(-1));
    // After the end marker the host may still acknowledge, then stops.
    const int last = ReadAcknowledgements(client, peer, granted + 1);
    peer.Note(last <= 3 ? "within the window" : "acknowledged " + std::to_string(last));
}

} // namespace

// The default reading takes a pipelined stream onto the main loop: one turn
// takes every record that came since the last one, and the host acknowledges
// what it took, so the daemon never has more than its window in flight.
TEST_F(DaemonConnectionLoopTest, APipelinedStreamIsReadOnTheLoopAWindowATurnAndAcknowledged)
{
    QORDaemonConnection::SetReading(QORDaemonConnection::AutoReading);
    constexpr int granted = 4;
    std::atomic<bool> windowSent{false};
    ScriptedPeer daemon(
        {
            ListTracker,
            [&](RawPeer& client, ScriptedPeer& peer) { GrantAWindowThenEnd(client, peer, granted, &windowSent); },
        },
        OfferPipeline);
    QORDaemonConnection* connection = Connect(daemon);
    connection->StartStreaming();
    ASSERT_TRUE(connection->IsReadOnMainLoop());
    ASSERT_TRUE(WaitUntil([&] { return windowSent.load(); }));
    // One frame of a render loop: the whole window in one turn.
    _application.ProcessEvents(0);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), _owner.firstDoubles);

    ASSERT_TRUE(Pump([&] { return _owner.Lost() > 0; }));
    ASSERT_TRUE(daemon.WaitServed(2));
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, 7, -1}), _owner.firstDoubles);
    EXPECT_EQ(1, _owner.Lost());
    EXPECT_EQ((std::vector<std::string>{"PSTART", "256", "acknowledged 4", "STOP", "within the window"}),
              daemon.Notes());
    EXPECT_EQ(1, daemon.FeatureQueries());
}

// What the daemon offers decides the default reading; a daemon that answers
// PSTART with a grant out of range is lost.
TEST_F(DaemonConnectionLoopTest, TheDaemonsFeaturesChooseTheReadingAndABadGrantIsALoss)
{
    QORDaemonConnection::SetReading(QORDaemonConnection::AutoReading);
    {
        SCOPED_TRACE("classic daemon");
        ScriptedPeer daemon({ListTracker, [](RawPeer& client, ScriptedPeer& peer) {
                                 ReadStart(client, peer);
                                 peer.Note(client.ReadString().value_or("<none>"));
                             }});
        QORDaemonConnection* connection = Connect(daemon);
        connection->StartStreaming();
        EXPECT_TRUE(connection->IsStreaming());
        EXPECT_FALSE(connection->IsReadOnMainLoop());
        _connection.reset();
        ASSERT_TRUE(daemon.WaitServed(2));
        EXPECT_EQ((std::vector<std::string>{"START", "STOP"}), daemon.Notes());
        EXPECT_EQ(1, daemon.FeatureQueries());
    }
    for (const int grant : {0, 257}) {
        SCOPED_TRACE("grant " + std::to_string(grant));
        _owner = LoopOwner();
        ScriptedPeer daemon({ListTracker,
                             [grant](RawPeer& client, ScriptedPeer& peer) {
                                 ReadStart(client, peer);
                                 client.ReadInt();
                                 client.Send(WireString("PSTART") + WireInt(grant));
                             }},
                            OfferPipeline);
        QORDaemonConnection* connection = Connect(daemon);
        connection->StartStreaming();
        ASSERT_TRUE(Pump([&] { return _owner.Lost() > 0; }));
        EXPECT_FALSE(connection->IsStreaming());
        ASSERT_TRUE(daemon.WaitServed(2));
        EXPECT_EQ((std::vector<int>{LostNumber}), _owner.numbers);
    }
}

namespace {

// The owner of a stream read by the connection's thread: what it saw, under a lock.
struct ThreadOwner {
    std::mutex mutex;
    std::vector<double> firstDoubles; // -1 for a loss
    int lost = 0;
    bool onMainThread = false;

    static int OnKind(void*, const char* name) { return std::string(name) == "LOST" ? LostNumber : TrackerNumber; }
    static void OnValues(void* self, int number, int*, int, int*, int, double* doubles, int nbDoubles)
    {
        auto* owner = static_cast<ThreadOwner*>(self);
        std::lock_guard<std::mutex> guard(owner->mutex);
        owner->firstDoubles.push_back(doubles && nbDoubles > 0 ? doubles[0] : -1.0);
        owner->lost += number == LostNumber;
        owner->onMainThread |= QORApplication::MainApplication()->IsMainThread() != 0;
    }
    int Lost()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lost;
    }
    size_t Records()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return firstDoubles.size();
    }
};

std::unique_ptr<QORDaemonConnection> ConnectThreadOwner(ThreadOwner& owner, const ScriptedPeer& daemon)
{
    auto connection = std::make_unique<QORDaemonConnection>(&owner, daemon.Port(), "localhost", &ThreadOwner::OnKind,
                                                            &ThreadOwner::OnValues);
    EXPECT_EQ(1, connection->Enumerate());
    return connection;
}

} // namespace

// Asked for, a stream read by the connection's thread is pipelined as well
// where the daemon offers it: the same window, acknowledgements, end marker
// and STOP as on the loop.
TEST_F(DaemonConnectionLoopTest, AThreadReadsAPipelinedStreamWithTheSameAnswers)
{
    QORDaemonConnection::SetReading(QORDaemonConnection::ThreadReading);
    QORDaemonConnection::SetPipelining(QORDaemonConnection::PipeliningEverywhere);
    constexpr int granted = 4;
    ScriptedPeer daemon(
        {
            ListTracker,
            [&](RawPeer& client, ScriptedPeer& peer) { GrantAWindowThenEnd(client, peer, granted, nullptr); },
        },
        OfferPipeline);
    ThreadOwner owner;
    std::unique_ptr<QORDaemonConnection> connection = ConnectThreadOwner(owner, daemon);
    connection->StartStreaming();
    EXPECT_FALSE(connection->IsReadOnMainLoop());
    ASSERT_TRUE(WaitUntil([&] { return owner.Lost() > 0; }));
    ASSERT_TRUE(daemon.WaitServed(2));
    connection->StopAndJoin();
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, 7, -1}), owner.firstDoubles);
    EXPECT_EQ(1, owner.lost);
    EXPECT_FALSE(owner.onMainThread);
    EXPECT_EQ((std::vector<std::string>{"PSTART", "256", "acknowledged 4", "STOP", "within the window"}),
              daemon.Notes());
}

// A thread's pipelined stream ends as a classic one does: a stop while the
// daemon is quiet is a STOP and no loss, a daemon silent mid-record is lost
// after the I/O time-out; with pipelining turned off the stream is classic.
TEST_F(DaemonConnectionLoopTest, AThreadsPipelinedStreamStopsAndTimesOutAsAClassicOne)
{
    QORDaemonConnection::SetReading(QORDaemonConnection::ThreadReading);
    constexpr int timeoutMs = 400;
    QORSockets::SetIOTimeout(timeoutMs);
    struct Case {
        const char* what;
        bool pipelining;
        std::string sent; // after the stream's opening
        bool stop;        // the owner asks the stream to stop once the record is in
        std::vector<std::string> notes;
        std::vector<double> seen;
    };
    const Case cases[] = {
        {"a stop", true, WireString("PSTART") + WireInt(8) + TrackerRecords(1, 1), true, {"PSTART", "STOP"}, {1}},
        {"silent mid-record", true, WireString("PSTART") + WireInt(8) + TrackerRecords(1, 1).substr(0, 30), false,
         {"PSTART", "<none>"}, {-1}},
        {"pipelining off", false, TrackerRecords(1, 1), true, {"START", "OK", "STOP"}, {1}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        QORDaemonConnection::SetPipelining(test.pipelining ? QORDaemonConnection::PipeliningEverywhere
                                                           : QORDaemonConnection::NoPipelining);
        ScriptedPeer daemon(
            {
                ListTracker,
                [&](RawPeer& client, ScriptedPeer& peer) {
                    ReadStart(client, peer);
                    if (test.pipelining)
                        client.ReadInt();
                    client.Send(test.sent);
                    if (test.pipelining) {
                        // Notes the first word that is not an acknowledgement.
                        ReadAcknowledgements(client, peer, 1000);
                        return;
                    }
                    peer.Note(client.ReadString().value_or("<none>"));
                    peer.Note(client.ReadString().value_or("<none>"));
                },
            },
            OfferPipeline);
        ThreadOwner owner;
        std::unique_ptr<QORDaemonConnection> connection = ConnectThreadOwner(owner, daemon);
        connection->StartStreaming();
        if (test.stop) {
            ASSERT_TRUE(WaitUntil([&] { return owner.Records() > 0; }));
            connection->StopAndJoin();
        } else {
            ASSERT_TRUE(WaitUntil([&] { return owner.Lost() > 0; }));
        }
        ASSERT_TRUE(daemon.WaitServed(2));
        connection->StopAndJoin();
        EXPECT_EQ(test.seen, owner.firstDoubles);
        EXPECT_EQ(test.notes, daemon.Notes());
    }
    QORDaemonConnection::SetPipelining(QORDaemonConnection::PipeliningOnTheLoop);
}

namespace {

// A pipelined daemon that sends a record every 20 ms, far fewer than half
// its grant, until the host acknowledges them; notes whether that came, then
// the host's next word.
void SendSlowlyUntilAcknowledged(RawPeer& client, ScriptedPeer& peer, std::atomic<bool>* done)
{
    ReadStart(client, peer);
    client.ReadInt();
    client.Send(WireString("PSTART") + WireInt(256));
    std::string outcome = "no ACK within 120 records";
    client.SetTimeout(20);
    for (int sent = 1; sent <= 120; ++sent) {
        client.Send(TrackerRecord(sent));
        const std::optional<std::string> word = client.ReadString();
        if (!word)
            continue;
        client.SetTimeout(RawPeer::kDefaultTimeoutMs);
        outcome = *word == "ACK" && client.ReadInt().value_or(0) >= 1 ? "acknowledged" : "got " + *word;
        break;
    }
    client.SetTimeout(RawPeer::kDefaultTimeoutMs);
    peer.Note(outcome);
    *done = true;
    peer.Note(client.ReadString().value_or("<none>"));
}

} // namespace

// A slow stream is acknowledged by age (the oldest record 50 ms old), long
// before half the window is taken, on the loop and on a thread alike.
TEST_F(DaemonConnectionLoopTest, ASlowPipelinedStreamIsAcknowledgedByAgeOnTheLoopAndOnAThread)
{
    for (const bool onThread : {false, true}) {
        SCOPED_TRACE(onThread ? "thread" : "loop");
        QORDaemonConnection::SetReading(onThread ? QORDaemonConnection::ThreadReading
                                                 : QORDaemonConnection::MainLoopReading);
        QORDaemonConnection::SetPipelining(QORDaemonConnection::PipeliningEverywhere);
        std::atomic<bool> done{false};
        ScriptedPeer daemon(
            {
                ListTracker,
                [&](RawPeer& client, ScriptedPeer& peer) { SendSlowlyUntilAcknowledged(client, peer, &done); },
            },
            OfferPipeline);
        ThreadOwner owner;
        std::unique_ptr<QORDaemonConnection> connection = ConnectThreadOwner(owner, daemon);
        connection->StartStreaming();
        EXPECT_EQ(!onThread, connection->IsReadOnMainLoop() != 0);
        ASSERT_TRUE(onThread ? WaitUntil([&] { return done.load(); }) : Pump([&] { return done.load(); }));
        connection->StopAndJoin();
        ASSERT_TRUE(daemon.WaitServed(2));
        EXPECT_EQ((std::vector<std::string>{"PSTART", "acknowledged", "STOP"}), daemon.Notes());
        EXPECT_EQ(0, owner.Lost());
    }
    QORDaemonConnection::SetPipelining(QORDaemonConnection::PipeliningOnTheLoop);
}
