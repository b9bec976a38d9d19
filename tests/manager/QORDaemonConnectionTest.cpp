// The daemon connection against daemons played by the test: the kind
// enumeration, the value stream and every way a stream ends.

#include "QORDaemonConnection.h"

#include "QORBrokerClient.h"

#include "ScriptedPeer.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace qorvrtest;

namespace {

// The owner's numbers: "LOST" first, then one per kind, far from the references.
constexpr int LostNumber = 100;

// The owner side of a connection: numbers the kinds it is told about and keeps
// a copy of every record. A test may hold the value callback at a gate.
class RecordingOwner {
public:
    // The null flags stand apart from the vectors because a null array and a non-null array of no
    // values would both leave an empty vector. The tests must tell the two apart.
    struct Record {
        int number = 0;
        bool integersNull = false;
        bool booleansNull = false;
        bool doublesNull = false;
        std::vector<int> integers;
        std::vector<int> booleans;
        std::vector<double> doubles;
    };

    // The number follows from the order in which names are asked for: the name is stored first,
    // then the new size less one is added to LostNumber. The first name gets 100 + 1 - 1 = 100,
    // the second 101. "LOST" must therefore be the first name asked, or LostReports would count
    // another kind.
    static int OnKind(void* self, const char* name)
    {
        auto* owner = static_cast<RecordingOwner*>(self);
        std::lock_guard<std::mutex> guard(owner->_mutex);
        owner->_kindNames.push_back(name);
        return LostNumber + static_cast<int>(owner->_kindNames.size()) - 1;
    }

    // Runs in four steps whose order matters: copy the arrays, store the record and wake waiters,
    // run the test's action, then wait at the gate. A test can thus see a record while the
    // callback that brought it has not returned yet.
    static void OnValues(void* self, int number, int* integers, int nbIntegers, int* booleans,
                         int nbBooleans, double* doubles, int nbDoubles)
    {
        auto* owner = static_cast<RecordingOwner*>(self);
        Record record;
        record.number = number;
        record.integersNull = integers == nullptr;
        record.booleansNull = booleans == nullptr;
        record.doublesNull = doubles == nullptr;
        // A null array is never read, whatever its count says. Its vector stays empty and the null
        // flag keeps the difference.
        if (integers)
            record.integers.assign(integers, integers + nbIntegers);
        if (booleans)
            record.booleans.assign(booleans, booleans + nbBooleans);
        if (doubles)
            record.doubles.assign(doubles, doubles + nbDoubles);
        std::unique_lock<std::mutex> lock(owner->_mutex);
        owner->_records.push_back(record);
        owner->_changed.notify_all();
        if (owner->_onRecord) {
            // The action is copied under the lock and called without it. The mutex is not
            // recursive, so an action that called Records() or CountOf() with the lock still held
            // would block its own thread.
            auto action = owner->_onRecord;
            lock.unlock();
            action(record);
            lock.lock();
        }
        // The wait gives up the mutex while it sleeps, so the test can still read the records and
        // call Release. With the gate open the condition already holds and the callback returns at
        // once.
        owner->_changed.wait(lock, [&] { return !owner->_holding; });
    }

    // Every value callback waits, after noting its record, until Release.
    void Hold()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _holding = true;
    }
    // Opens the gate for the callback that waits now and for later ones, until Hold is called
    // again.
    void Release()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _holding = false;
        _changed.notify_all();
    }
    // Runs on the connection's thread inside the value callback.
    void OnRecord(std::function<void(const Record&)> action)
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _onRecord = std::move(action);
    }

    // Returns a copy taken under the lock, since the connection's thread may still append to the
    // list while the test compares it.
    std::vector<std::string> KindNames() const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _kindNames;
    }
    std::vector<Record> Records() const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _records;
    }
    // Each comparison adds 0 or 1, so the sum is the number of records that carry the given
    // number.
    int CountOf(int number) const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        int count = 0;
        for (const Record& record : _records)
            count += record.number == number;
        return count;
    }
    // A loss shows up as an ordinary value callback carrying the number that was given to "LOST",
    // so counting that number counts the reports.
    int LostReports() const { return CountOf(LostNumber); }
    // Waits for at least this many records. More may have come in by the time it returns, so tests
    // that need an exact count first wait for the stream to end.
    bool WaitForRecords(int count) const
    {
        return WaitUntil([&] { return static_cast<int>(Records().size()) >= count; });
    }

private:
    // Guards the fields below, which both the connection's thread and the test's thread use. It is
    // mutable so that the const readers can lock it.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _holding = false;
    std::function<void(const Record&)> _onRecord;
    std::vector<std::string> _kindNames;
    std::vector<Record> _records;
};

// The three counts say how many values one record of the kind carries. DeclareKind sends them in
// this order, and the arrays of a record follow the same order.
struct Kind {
    std::string name;
    int nbIntegers;
    int nbBooleans;
    int nbDoubles;
};

// Reads the client identity and the command, noting both ("ORVIX START").
void ReadRequest(RawPeer& client, ScriptedPeer& peer)
{
    std::string identity = client.ReadString().value_or("<none>");
    std::string command = client.ReadString().value_or("<none>");
    peer.Note(identity + " " + command);
}

// Declares one kind and notes the reference the host gives it.
void DeclareKind(RawPeer& client, ScriptedPeer& peer, const Kind& kind)
{
    client.SendString(kind.name);
    client.SendInt(kind.nbIntegers);
    client.SendInt(kind.nbBooleans);
    client.SendInt(kind.nbDoubles);
    // The reference is awaited before the script goes on to the next kind, so each declaration is
    // a round trip. The note reads "Tracker=1" when the host answers and "Tracker=none" when it
    // does not.
    std::optional<int32_t> reference = client.ReadInt();
    peer.Note(kind.name + "=" + (reference ? std::to_string(*reference) : "none"));
}

// A whole enumeration of the given kinds.
ScriptedPeer::Script ListKinds(std::vector<Kind> kinds)
{
    // The kinds are captured by value because the script runs after ListKinds has returned and its
    // parameter is gone.
    return [kinds](RawPeer& client, ScriptedPeer& peer) {
        ReadRequest(client, peer);
        client.SendString("EVENT");
        for (const Kind& kind : kinds)
            DeclareKind(client, peer, kind);
        // This token ends the list in place of a further kind name. Enumerations that reach it
        // return 1 in the tests below.
        client.SendString("END_EVENT");
    };
}

// Sends one record; the host's answer, or "<none>".
std::string SendRecord(RawPeer& client, int reference, const std::vector<int>& integers,
                       const std::vector<int>& booleans, const std::vector<double>& doubles)
{
    // The record is joined into one string and sent in one call. It holds no counts, so the host
    // must take them from the kind that the reference names. Reference 2 with {7, -8} and {0.5,
    // 1.5, -2.25} becomes three integer tokens and three double tokens.
    std::string bytes = WireInt(reference);
    for (int value : integers)
        bytes += WireInt(value);
    // Booleans travel as integer tokens too, so their place in the record alone sets them apart
    // from the integers.
    for (int value : booleans)
        bytes += WireInt(value);
    for (double value : doubles)
        bytes += WireDouble(value);
    client.Send(bytes);
    return client.ReadString().value_or("<none>");
}

// "closed" when the host closed its end without writing anything more.
std::string WhatTheHostDidNext(RawPeer& client)
{
    std::optional<std::string> rest = client.ReadUntilClosed();
    // Unexpected bytes go into the note as hex, so a failed comparison shows what the host wrote.
    return rest && !rest->empty() ? "answered " + HexBytes(*rest) : "closed";
}

// A port where nobody listens.
int ClosedPort()
{
    // The listener lives only for this call. Its port number is taken first and outlasts it.
    RawListener listener;
    return listener.GetPort();
}

// Turns literals into the string vector that daemon.Notes() and KindNames() return, so EXPECT_EQ
// compares whole sequences, order included.
std::vector<std::string> Notes(std::initializer_list<const char*> texts)
{
    return std::vector<std::string>(texts.begin(), texts.end());
}

// Holds one owner and one connection for the tests that need no more. Tests that loop over cases
// build their own pair for each case, because names, numbers and records pile up in an owner.
class DaemonConnectionTest : public ::testing::Test {
protected:
    // Builds the connection to the scripted daemon's port and hands out a plain pointer. The
    // fixture keeps ownership, so the pointer is good until _connection is reset or replaced.
    QORDaemonConnection* Connect(const ScriptedPeer& daemon)
    {
        _connection = std::make_unique<QORDaemonConnection>(&_owner, daemon.Port(), "localhost",
                                                            &RecordingOwner::OnKind,
                                                            &RecordingOwner::OnValues);
        return _connection.get();
    }
    // Needs a connection to exist. Tests wait here before they read the records, because the
    // daemon's script can finish while the host is still delivering its last callback.
    bool WaitIdle() const
    {
        return WaitUntil([&] { return !_connection->IsStreaming(); });
    }

    // The owner outlives the connection, whose thread calls it.
    RecordingOwner _owner;
    std::unique_ptr<QORDaemonConnection> _connection;
};

// Its seven doubles and no integers or booleans mean that a record must reach the owner with two
// null arrays.
const Kind tracker{"Tracker", 0, 0, 7};
// Having both integers and doubles but no booleans, this kind shows that values land in the right
// array when the middle one is empty.
const Kind mixed{"Mixed", 2, 0, 3};

} // namespace

// Names that begin with "LOST" get reference 0 and the owner's lost number, and use up no
// reference. The others are numbered 1 and 2 in the first list, and 3 and 4 in the second, since
// the count does not restart.
TEST_F(DaemonConnectionTest, LostKindsGetReferenceZeroAndTheOthersCountOnAcrossEnumerations)
{
    // One script serves one connection. Each call to Enumerate opens a connection of its own, so
    // the second list is served to the second call.
    ScriptedPeer daemon({
        ListKinds({{"LOST", 0, 0, 0}, tracker, {"LOSTTRACK", 1, 0, 0}, {"Buttons", 0, 4, 0}}),
        ListKinds({{"Counter", 1, 0, 0}, {"Wheel", 0, 0, 1}}),
    });
    QORDaemonConnection* connection = Connect(daemon);
    EXPECT_EQ(LostNumber, connection->GetLostNumber());

    EXPECT_EQ(1, connection->Enumerate());
    EXPECT_EQ(1, connection->Enumerate());

    ASSERT_TRUE(daemon.WaitServed(2));
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "LOST=0", "Tracker=1", "LOSTTRACK=0", "Buttons=2",
                     "ORVIX EVENT_ENUM", "Counter=3", "Wheel=4"}),
              daemon.Notes());
    // "LOST" itself came from the constructor; lost kinds of the daemon do not ask again.
    EXPECT_EQ(Notes({"LOST", "Tracker", "Buttons", "Counter", "Wheel"}), _owner.KindNames());

    // The table, newest first: reference, owner's number, name and counts.
    std::vector<std::string> table;
    // In a row such as "4 104 Wheel 001" the reference is 4, and the owner's number is 104 because
    // Wheel was the fifth name asked: 100 + 5 - 1. The three counts are written without a gap,
    // which stays readable as each is a single digit here.
    for (const QORDaemonEventKind* kind = connection->GetKinds(); kind; kind = kind->next)
        table.push_back(std::to_string(kind->reference) + " " + std::to_string(kind->number) + " " +
                        kind->name + " " + std::to_string(kind->nbIntegers) + std::to_string(kind->nbBooleans) +
                        std::to_string(kind->nbDoubles));
    EXPECT_EQ(Notes({"4 104 Wheel 001", "3 103 Counter 100", "2 102 Buttons 040", "0 100 LOSTTRACK 100",
                     "1 101 Tracker 007", "0 100 LOST 000"}),
              table);
    // The table has six rows though the owner was asked for five names. The daemon's "LOST" and
    // "LOSTTRACK" each add a row without a question, and the constructor's own "LOST" adds none.
    EXPECT_EQ(6, connection->GetKindCount());
}

TEST_F(DaemonConnectionTest, AnUnreachableDaemonLearnsNothingAndIsReportedLostAtStart)
{
    _connection = std::make_unique<QORDaemonConnection>(&_owner, ClosedPort(), "localhost",
                                                        &RecordingOwner::OnKind,
                                                        &RecordingOwner::OnValues);
    // A connection that cannot be made counts as a failed enumeration, and the one name the owner
    // knows is the one the constructor asked for.
    EXPECT_EQ(0, _connection->Enumerate());
    EXPECT_EQ(Notes({"LOST"}), _owner.KindNames());

    _connection->StartStreaming();
    // Reported on the caller's thread, before StartStreaming returns.
    EXPECT_EQ(1, _owner.LostReports());
    EXPECT_FALSE(_connection->IsStreaming());
    RecordingOwner::Record lost = _owner.Records().at(0);
    // A lost report carries no values, so all three arrays are null.
    EXPECT_TRUE(lost.integersNull && lost.booleansNull && lost.doublesNull);
}

// A kind the host cannot take, or a list that breaks off, ends the enumeration
// as a failure: the kinds before it stay, and no later one is learnt.
TEST_F(DaemonConnectionTest, ABrokenKindEndsTheEnumerationAndKeepsTheKindsLearnt)
{
    struct Case {
        const char* what;
        std::function<void(RawPeer&)> brokenKind;
    };
    // The first three entries have a count outside 0 to MaxValuesPerArray, each in a different
    // place. The next two break off, one before a name and one after the first of three counts.
    // The last sends a double where the second count belongs.
    const std::vector<Case> cases = {
        {"negative count", [](RawPeer& c) { c.Send(WireString("Bad") + WireInt(0) + WireInt(-1) + WireInt(0)); }},
        {"count over the bound",
         [](RawPeer& c) { c.Send(WireString("Big") + WireInt(0) + WireInt(0) + WireInt(QORDaemonConnection::MaxValuesPerArray + 1)); }},
        {"huge count", [](RawPeer& c) { c.Send(WireString("Huge") + WireInt(0x7fffffff) + WireInt(0) + WireInt(0)); }},
        {"closes between kinds", [](RawPeer& c) { c.Close(); }},
        {"closes mid-kind", [](RawPeer& c) { c.Send(WireString("Half") + WireInt(1)); c.Close(); }},
        {"wrong token type", [](RawPeer& c) { c.Send(WireString("Odd") + WireInt(1) + WireDouble(1.0) + WireInt(0)); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A fresh owner, daemon and connection for each case, so Tracker gets reference 1 again
        // and the names of one case do not show up in the next. The owner is declared first and so
        // destroyed last.
        RecordingOwner owner;
        ScriptedPeer daemon({[&](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            client.SendString("EVENT");
            DeclareKind(client, peer, tracker);
            test.brokenKind(client);
            // The host must not answer the broken kind.
            if (client.IsOpen())
                peer.Note(WhatTheHostDidNext(client));
        }});
        QORDaemonConnection connection(&owner, daemon.Port(), "localhost", &RecordingOwner::OnKind,
                                       &RecordingOwner::OnValues);
        EXPECT_EQ(0, connection.Enumerate());
        ASSERT_TRUE(daemon.WaitServed(1));
        std::vector<std::string> notes = daemon.Notes();
        ASSERT_GE(notes.size(), 2u);
        EXPECT_EQ("Tracker=1", notes[1]);
        // Notes one and two are the request and "Tracker=1". A third exists only where the script
        // left its end open after the broken kind, and it must show that the host closed without
        // sending a reference.
        if (notes.size() > 2) {
            EXPECT_EQ("closed", notes[2]);
        }
        // The broken kind's name is missing here, so the host must check the counts before it asks
        // the owner for a number.
        EXPECT_EQ(Notes({"LOST", "Tracker"}), owner.KindNames());
    }
}

// The learnt kind still streams after a broken enumeration; the reference the
// broken kind would have had names nothing. Counts at the bound are taken whole.
TEST_F(DaemonConnectionTest, KindsUpToTheBoundStreamAndABrokenKindNamesNothing)
{
    // The bound itself is still allowed: a count of wide is taken, and wide + 1 ends the
    // enumeration.
    const int wide = QORDaemonConnection::MaxValuesPerArray;
    ScriptedPeer daemon({
        [&](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            client.SendString("EVENT");
            DeclareKind(client, peer, {"Wide", wide, 0, 0});
            // Big would have been the second kind and so have had reference 2. The host must not
            // have that reference in its table when the stream uses it.
            client.Send(WireString("Big") + WireInt(0) + WireInt(wide + 1) + WireInt(0));
        },
        [&](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            // The values run from 0 - 7 = -7 to (wide - 1) - 7 = wide - 8. Checking the first and
            // the last later shows that the array came through without a shift or a cut.
            std::vector<int> values(wide);
            for (int i = 0; i < wide; ++i)
                values[i] = i - 7;
            peer.Note(SendRecord(client, 1, values, {}, {}));
            // Sent without values, because the host has no kind from which to learn how many to
            // read. It can judge the record by its reference alone.
            peer.Note(SendRecord(client, 2, {}, {}, {}));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    // The result 0 does not make the connection useless: Wide was learnt before the break, so the
    // stream started next can deliver it.
    EXPECT_EQ(0, connection->Enumerate());
    connection->StartStreaming();
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Wide=1", "ORVIX START", "OK", "STOP"}), daemon.Notes());
    std::vector<RecordingOwner::Record> records = _owner.Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(LostNumber + 1, records[0].number);
    ASSERT_EQ(static_cast<size_t>(wide), records[0].integers.size());
    EXPECT_EQ(-7, records[0].integers.front());
    EXPECT_EQ(wide - 8, records[0].integers.back());
    EXPECT_EQ(LostNumber, records[1].number);
}

TEST_F(DaemonConnectionTest, ANonEventReplyLearnsNoKind)
{
    ScriptedPeer daemon({[](RawPeer& client, ScriptedPeer& peer) {
        ReadRequest(client, peer);
        // "EVENTS" starts with the expected word, so a comparison of the beginning alone would
        // take it for a list. A complete kind follows, which such a host would go on to learn.
        client.Send(WireString("EVENTS") + WireString("Tracker") + WireInt(0) + WireInt(0) + WireInt(1));
        peer.Note(WhatTheHostDidNext(client));
    }});
    // A reply that is not an event list counts as an enumeration with no kinds, not as a failure.
    // A list that breaks off returns 0 instead.
    EXPECT_EQ(1, Connect(daemon)->Enumerate());
    ASSERT_TRUE(daemon.WaitServed(1));
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "closed"}), daemon.Notes());
    EXPECT_EQ(Notes({"LOST"}), _owner.KindNames());
}

// Records reach the owner in order with the kind's counts, empty arrays as
// null; each is answered "OK"; the end marker is answered "STOP" and reported
// lost once.
TEST_F(DaemonConnectionTest, RecordsArriveInOrderAndTheEndMarkerIsReportedLostOnce)
{
    ScriptedPeer daemon({
        ListKinds({tracker, mixed}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            // References come from the order of the list, so 2 is Mixed and 1 is Tracker. The
            // kinds alternate to show that the host looks up the counts afresh for each record.
            peer.Note(SendRecord(client, 2, {7, -8}, {}, {0.5, 1.5, -2.25}));
            peer.Note(SendRecord(client, 1, {}, {}, {1, 2, 3, 4, 5, 6, 7}));
            peer.Note(SendRecord(client, 2, {9, 10}, {}, {3.5, 4.5, 5.5}));
            // The end marker is the reference -1 with no values after it.
            peer.Note(SendRecord(client, -1, {}, {}, {}));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    connection->StartStreaming();
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "Mixed=2", "ORVIX START", "OK", "OK", "OK", "STOP"}),
              daemon.Notes());
    std::vector<RecordingOwner::Record> records = _owner.Records();
    // Three data records and the one lost report that the end marker causes.
    ASSERT_EQ(4u, records.size());
    // Mixed was the third name asked, after "LOST" and Tracker, which gives 100 + 3 - 1 = 102.
    const int mixedNumber = LostNumber + 2;
    EXPECT_EQ(mixedNumber, records[0].number);
    EXPECT_EQ((std::vector<int>{7, -8}), records[0].integers);
    EXPECT_TRUE(records[0].booleansNull);
    EXPECT_FALSE(records[0].integersNull || records[0].doublesNull);
    EXPECT_EQ((std::vector<double>{0.5, 1.5, -2.25}), records[0].doubles);
    EXPECT_EQ(LostNumber + 1, records[1].number);
    EXPECT_TRUE(records[1].integersNull && records[1].booleansNull);
    EXPECT_EQ(7u, records[1].doubles.size());
    EXPECT_EQ((std::vector<int>{9, 10}), records[2].integers);
    EXPECT_EQ((std::vector<double>{3.5, 4.5, 5.5}), records[2].doubles);
    EXPECT_EQ(LostNumber, records[3].number);
    EXPECT_TRUE(records[3].integersNull && records[3].booleansNull && records[3].doublesNull);
    EXPECT_EQ(1, _owner.LostReports());
}

TEST_F(DaemonConnectionTest, AnUnknownReferenceIsAnsweredStopAndReportedLostOnce)
{
    ScriptedPeer daemon({
        ListKinds({tracker}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            peer.Note(SendRecord(client, 1, {}, {}, {1, 0, 0, 0, 0, 0, 0}));
            // The list held one kind, so 1 is the only reference given out and 9 names nothing.
            // The host cannot tell how long such a record is, so it ends the stream.
            peer.Note(SendRecord(client, 9, {}, {}, {}));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    connection->StartStreaming();
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "ORVIX START", "OK", "STOP"}), daemon.Notes());
    EXPECT_EQ(1, _owner.CountOf(LostNumber + 1));
    EXPECT_EQ(1, _owner.LostReports());
}

// However the daemon breaks the stream, the owner hears of it exactly once and
// never sees the remains of a broken record.
TEST_F(DaemonConnectionTest, ABrokenStreamIsReportedLostOnceWithoutGarbage)
{
    struct Case {
        const char* what;
        std::function<void(RawPeer&)> breakStream;
    };
    // Mixed needs two integers and three doubles. The second entry stops after one integer, and
    // the third cuts the second integer token to 3 bytes. The fourth sends the right number of
    // tokens but a double in the first integer's place. The last sends the text "1" where the
    // integer reference belongs.
    const std::vector<Case> cases = {
        {"closes while the host waits", [](RawPeer& c) { c.Close(); }},
        {"closes mid-record", [](RawPeer& c) { c.Send(WireInt(1) + WireInt(5)); c.Close(); }},
        {"closes mid-token", [](RawPeer& c) { c.Send(WireInt(1) + WireInt(5) + WireInt(6).substr(0, 3)); c.Close(); }},
        {"wrong token type", [](RawPeer& c) { c.Send(WireInt(1) + WireDouble(5.0) + WireInt(6) + WireDouble(1) + WireDouble(2) + WireDouble(3)); }},
        {"reference of the wrong type", [](RawPeer& c) { c.Send(WireString("1")); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        RecordingOwner owner;
        ScriptedPeer daemon({
            ListKinds({mixed}),
            [&](RawPeer& client, ScriptedPeer& peer) {
                ReadRequest(client, peer);
                // One whole record goes first, so the break hits a stream that already works and
                // has values from an earlier record that must not be delivered again.
                peer.Note(SendRecord(client, 1, {1, 2}, {}, {1, 2, 3}));
                test.breakStream(client);
            },
        });
        QORDaemonConnection connection(&owner, daemon.Port(), "localhost", &RecordingOwner::OnKind,
                                       &RecordingOwner::OnValues);
        ASSERT_EQ(1, connection.Enumerate());
        connection.StartStreaming();
        ASSERT_TRUE(WaitUntil([&] { return owner.LostReports() == 1; }));
        // The report may be noted before the stream has ended. Waiting for the end as well means
        // that a second report or a leftover record would already be in the list when it is
        // counted.
        ASSERT_TRUE(WaitUntil([&] { return !connection.IsStreaming(); }));
        ASSERT_TRUE(daemon.WaitServed(2));
        std::vector<RecordingOwner::Record> records = owner.Records();
        // Exactly the whole record and the lost report. Any part of the broken record handed on
        // would make it three.
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ(LostNumber + 1, records[0].number);
        EXPECT_EQ(LostNumber, records[1].number);
    }
}

TEST_F(DaemonConnectionTest, AStopWhileNoRecordComesEndsTheStreamWithoutALostReport)
{
    ScriptedPeer daemon({
        ListKinds({tracker}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            peer.Note(SendRecord(client, 1, {}, {}, {1, 0, 0, 0, 0, 0, 0}));
            // Then silence, until the host gives up the stream.
            peer.Note(client.ReadString().value_or("<none>"));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    connection->StartStreaming();
    ASSERT_TRUE(_owner.WaitForRecords(1));
    EXPECT_TRUE(connection->IsStreaming());

    connection->RequestStop();
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "ORVIX START", "OK", "STOP"}), daemon.Notes());
    // A stop the owner asked for is not a loss, so nothing is reported under LostNumber.
    EXPECT_EQ(0, _owner.LostReports());
}

TEST_F(DaemonConnectionTest, AStopDuringARecordIsItsAnswer)
{
    ScriptedPeer daemon({
        ListKinds({tracker}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            peer.Note(SendRecord(client, 1, {}, {}, {1, 0, 0, 0, 0, 0, 0}));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    // The action runs inside the value callback, before the host has answered the record. The stop
    // therefore turns that answer from "OK" into "STOP", and the script needs no further read.
    _owner.OnRecord([&](const RecordingOwner::Record&) { connection->RequestStop(); });
    connection->StartStreaming();
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "ORVIX START", "STOP"}), daemon.Notes());
    EXPECT_EQ(0, _owner.LostReports());
}

TEST_F(DaemonConnectionTest, AStartBeforeTheStopIsSeenCancelsIt)
{
    ScriptedPeer daemon({
        ListKinds({tracker}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            peer.Note(SendRecord(client, 1, {}, {}, {1, 0, 0, 0, 0, 0, 0}));
            peer.Note(SendRecord(client, -1, {}, {}, {}));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    // The gate must be closed before the stream starts, or the first record could be answered
    // before the test has made its two calls.
    _owner.Hold();
    connection->StartStreaming();
    ASSERT_TRUE(_owner.WaitForRecords(1));
    // The thread is inside the value callback: the stop is not seen yet.
    connection->RequestStop();
    // The first stream still runs, so this call only withdraws the stop and opens no second
    // connection. The notes show it: one "ORVIX START", and "OK" for the held record.
    connection->StartStreaming();
    // Opened only after both calls. Released between them, the thread could see the stop and end
    // the stream.
    _owner.Release();
    ASSERT_TRUE(daemon.WaitServed(2));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "ORVIX START", "OK", "STOP"}), daemon.Notes());
}

// A start that comes while the old stream is ending (here: while its lost
// report is being delivered) starts a new stream once the old one has ended.
TEST_F(DaemonConnectionTest, AStreamStartsAgainAfterItEnded)
{
    ScriptedPeer daemon({
        ListKinds({tracker}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            peer.Note(SendRecord(client, -1, {}, {}, {}));
        },
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            peer.Note(SendRecord(client, 1, {}, {}, {1, 0, 0, 0, 0, 0, 0}));
            peer.Note(SendRecord(client, -1, {}, {}, {}));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    _owner.Hold();
    connection->StartStreaming();
    // The lost report is noted while the gate still holds its callback, so the old stream has not
    // finished at this point.
    ASSERT_TRUE(WaitUntil([&] { return _owner.LostReports() == 1; }));
    // The gate opens before the new start. A start that waits for the old stream to end would
    // otherwise wait for a callback that nobody releases.
    _owner.Release();
    connection->StartStreaming();

    ASSERT_TRUE(daemon.WaitServed(3));
    // Both streams end with the end marker and the owner keeps its records, so the count goes from
    // 1 to 2.
    ASSERT_TRUE(WaitUntil([&] { return _owner.LostReports() == 2; }));
    ASSERT_TRUE(WaitIdle());
    // The second stream asks for no new list. Reference 1 from the first enumeration still names
    // Tracker.
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "ORVIX START", "STOP", "ORVIX START", "OK", "STOP"}),
              daemon.Notes());
    EXPECT_EQ(1, _owner.CountOf(LostNumber + 1));
}

TEST_F(DaemonConnectionTest, DestroyingAStreamingConnectionEndsTheStream)
{
    ScriptedPeer daemon({
        ListKinds({tracker}),
        [](RawPeer& client, ScriptedPeer& peer) {
            ReadRequest(client, peer);
            // The script sends no record and just reads, so the "STOP" it notes can only come from
            // the connection being destroyed.
            peer.Note(client.ReadString().value_or("<none>"));
        },
    });
    QORDaemonConnection* connection = Connect(daemon);
    ASSERT_EQ(1, connection->Enumerate());
    connection->StartStreaming();
    // The three notes are the enumeration request, Tracker's reference and the start request. With
    // the third there, the daemon has taken up the stream before the connection goes away.
    ASSERT_TRUE(WaitUntil([&] { return daemon.Notes().size() == 3; }));
    _connection.reset();
    ASSERT_TRUE(daemon.WaitServed(2));
    EXPECT_EQ(Notes({"ORVIX EVENT_ENUM", "Tracker=1", "ORVIX START", "STOP"}), daemon.Notes());
    EXPECT_EQ(0, _owner.LostReports());
}

// Against qorvr-simdaemon processes found through a qorvr-broker.

namespace {

// Keeps the host name as a string of its own, because the connection is built from it after the
// broker's callback has returned.
struct FoundDaemon {
    std::string host;
    int port = 0;
};

// The owner pointer is the vector that was passed to Enumerate. The unnamed text argument is not
// used.
void OnDaemonFound(void* owner, char*, char* host, int port)
{
    static_cast<std::vector<FoundDaemon>*>(owner)->push_back({host, port});
}

// Takes the quaternion from places 3 to 6 of a tracker's seven values and ignores the three before
// them. The caller must have checked the size. The squared length is compared with 1, so (0, 0, 0,
// 1) passes.
bool IsUnitQuaternion(const std::vector<double>& tracker)
{
    double x = tracker[3], y = tracker[4], z = tracker[5], w = tracker[6];
    return std::fabs(x * x + y * y + z * z + w * w - 1.0) < 1e-9;
}

class SimulatedDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_devices.StartBroker()) << _devices.Output();
        // The port is known only once the broker runs, and the variable must be set before
        // ConnectToDaemon creates its broker client. It stays set in the process, and the final 1
        // lets the next test replace it with its own broker's port.
        setenv("QORDeviceBroker", std::to_string(_devices.BrokerPort()).c_str(), 1);
    }

    // Starts one daemon, finds it through the broker and learns its kinds.
    void ConnectToDaemon(const std::string& rate)
    {
        _daemon = _devices.StartDaemon("Sim", rate);
        ASSERT_NE(nullptr, _daemon) << _devices.Output();
        std::vector<FoundDaemon> found;
        QORBrokerClient broker;
        ASSERT_EQ(1, broker.Enumerate(&found, &OnDaemonFound));
        ASSERT_EQ(1u, found.size());
        _connection = std::make_unique<QORDaemonConnection>(&_owner, found[0].port, found[0].host.c_str(),
                                                            &RecordingOwner::OnKind,
                                                            &RecordingOwner::OnValues);
        ASSERT_EQ(1, _connection->Enumerate()) << _devices.Output();
    }
    bool WaitIdle() const
    {
        return WaitUntil([&] { return !_connection->IsStreaming(); });
    }
    // Waits for at least this many reports. The tests check the exact number after the stream has
    // ended, so that a report too many is noticed.
    bool WaitLost(int count) const
    {
        return WaitUntil([&] { return _owner.LostReports() >= count; });
    }

    // Members are destroyed in reverse order: first the connection, then the owner its thread
    // calls, and the simulated devices last.
    SimulatedDevices _devices;
    // A plain pointer to what StartDaemon returned. The fixture does not delete it.
    ChildProcess* _daemon = nullptr;
    RecordingOwner _owner;
    std::unique_ptr<QORDaemonConnection> _connection;
};

// These three follow the order in which the daemon lists its kinds, since the owner numbers names
// as they are asked. They must change if that order does.
const int trackerNumber = LostNumber + 1;
const int buttonsNumber = LostNumber + 2;
const int counterNumber = LostNumber + 3;

// The values of the Counter records, in arrival order, from position from on.
std::vector<int> CounterValues(const std::vector<RecordingOwner::Record>& records, size_t from = 0)
{
    std::vector<int> values;
    // A Counter record without exactly one integer is left out, so it shows as a gap or a shorter
    // list when compared with OneToN.
    for (size_t i = from; i < records.size(); ++i)
        if (records[i].number == counterNumber && records[i].integers.size() == 1)
            values.push_back(records[i].integers[0]);
    return values;
}

// The expected Counter values: for n = 3 this is 1, 2, 3.
std::vector<int> OneToN(size_t n)
{
    std::vector<int> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = static_cast<int>(i) + 1;
    return values;
}

} // namespace

TEST_F(SimulatedDaemonTest, StreamsItsKindsInOrderAndStartsAgainAfterAStop)
{
    ConnectToDaemon("500");
    std::vector<std::string> table;
    for (const QORDaemonEventKind* kind = _connection->GetKinds(); kind; kind = kind->next)
        table.push_back(std::to_string(kind->reference) + " " + kind->name);
    EXPECT_EQ(Notes({"3 Counter", "2 Buttons", "1 Tracker"}), table);
    EXPECT_EQ(Notes({"LOST", "Tracker", "Buttons", "Counter"}), _owner.KindNames());

    _connection->StartStreaming();
    ASSERT_TRUE(_owner.WaitForRecords(30)) << _devices.Output();
    _connection->RequestStop();
    ASSERT_TRUE(WaitIdle());
    // Read after the stream has ended, so the list no longer grows. It may hold more than the 30
    // records waited for, which is why the checks go by its real size.
    std::vector<RecordingOwner::Record> records = _owner.Records();
    const int kindsInTurn[] = {trackerNumber, buttonsNumber, counterNumber};
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const RecordingOwner::Record& record = records[i];
        // The kinds come in strict turns, so the place modulo 3 gives the kind. Asserting it also
        // catches a record that was dropped or delivered twice.
        ASSERT_EQ(kindsInTurn[i % 3], record.number);
        if (record.number == trackerNumber) {
            ASSERT_EQ(7u, record.doubles.size());
            EXPECT_TRUE(record.integersNull && record.booleansNull);
            EXPECT_TRUE(IsUnitQuaternion(record.doubles));
        } else if (record.number == buttonsNumber) {
            ASSERT_EQ(2u, record.booleans.size());
            for (int pressed : record.booleans)
                EXPECT_TRUE(pressed == 0 || pressed == 1) << pressed;
            EXPECT_TRUE(record.integersNull && record.doublesNull);
        } else {
            EXPECT_TRUE(record.booleansNull && record.doublesNull);
        }
    }
    // Each full turn of three ends with a Counter. With 32 records the last two are a Tracker and
    // a Buttons, and 32 / 3 = 10 gives the values 1 to 10.
    EXPECT_EQ(OneToN(records.size() / 3), CounterValues(records));
    EXPECT_EQ(0, _owner.LostReports());

    // A new stream: the daemon counts from 1 again.
    const size_t first = records.size();
    _connection->StartStreaming();
    // Nine more records make three full turns.
    ASSERT_TRUE(_owner.WaitForRecords(static_cast<int>(first) + 9)) << _devices.Output();
    _connection->RequestStop();
    ASSERT_TRUE(WaitIdle());
    records = _owner.Records();
    EXPECT_EQ(trackerNumber, records[first].number);
    // The places are counted from the start of the second stream, since the first may have stopped
    // in the middle of a turn.
    EXPECT_EQ(OneToN((records.size() - first) / 3), CounterValues(records, first));
    EXPECT_EQ(0, _owner.LostReports());
}

// The daemon sends one record every two seconds: the stop is seen while the
// host waits, not at the next record.
TEST_F(SimulatedDaemonTest, AStopEndsAQuietStreamBeforeItsNextRecord)
{
    ConnectToDaemon("0.5");
    _connection->StartStreaming();
    ASSERT_TRUE(_owner.WaitForRecords(1)) << _devices.Output();
    _connection->RequestStop();
    ASSERT_TRUE(WaitIdle());
    // A host that saw the stop only when the next record came would have noted a second one.
    EXPECT_EQ(1u, _owner.Records().size());
    EXPECT_EQ(0, _owner.LostReports());
}

TEST_F(SimulatedDaemonTest, ADaemonThatStopsSendsTheEndMarkerReportedLostOnce)
{
    ConnectToDaemon("200");
    _connection->StartStreaming();
    ASSERT_TRUE(_owner.WaitForRecords(6)) << _devices.Output();
    // SIGTERM can be handled, so the daemon has the chance to send its end marker before it exits.
    ASSERT_TRUE(_daemon->Signal(SIGTERM));
    ASSERT_TRUE(WaitLost(1)) << _devices.Output();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(_daemon->WaitForExit());
    EXPECT_EQ(0, _daemon->ExitCode()) << _devices.Output();
    EXPECT_EQ(1, _owner.LostReports());
    // Nothing may reach the owner after the lost report.
    EXPECT_EQ(LostNumber, _owner.Records().back().number);
}

TEST_F(SimulatedDaemonTest, AKilledDaemonIsReportedLostOnceAndAgainAtTheNextStart)
{
    ConnectToDaemon("200");
    _connection->StartStreaming();
    ASSERT_TRUE(_owner.WaitForRecords(6)) << _devices.Output();
    // SIGKILL cannot be caught, so no end marker is sent and the host has to notice the loss from
    // the connection itself.
    ASSERT_TRUE(_daemon->Signal(SIGKILL));
    ASSERT_TRUE(WaitLost(1));
    ASSERT_TRUE(WaitIdle());
    // The process must be gone before the next start, so that nothing is left to accept the
    // connection.
    ASSERT_TRUE(_daemon->WaitForExit());
    EXPECT_EQ(1, _owner.LostReports());

    _connection->StartStreaming();
    // Checked without waiting, because a failed start is reported before StartStreaming returns.
    // One report is from the killed stream and one from this start.
    EXPECT_EQ(2, _owner.LostReports());
    EXPECT_FALSE(_connection->IsStreaming());
}
