/*
 * Raw requests go over sockets to a broker served on its own thread, and the answers are compared
 * byte for byte. Listeners opened by the tests stand in for daemons: a declaration names a
 * listener's port, and the broker's probe then waits in that listener's queue. What the broker has
 * recorded is seen through its answer to "ORVIX", which also sends probes, so the order of
 * declarations, enumerations and probe checks matters. Since ignored and refused declarations are
 * answered "OK" too, the trace or a later enumeration has to show what was decided. The cursor of
 * QORDaemonList is tested directly, without a broker.
 */
#include "BrokerPeers.h"
#include "QORDaemon.h"
#include "QORDaemonList.h"
#include "QORNetwork.h"
#include "QORSocketCalls.h"
#include "QORSockets.h"
#include "MachineAddresses.h"
#include "TraceCapture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace brokertest;
using qorvrtest::RawListener;
using qorvrtest::TraceCapture;
using qorvrtest::OwnNonLoopbackIPv4;

namespace {

// The probe each listed daemon must have received: "PING", then the close.
void ExpectProbed(RawListener& daemon)
{
    // Each call takes one waiting connection from the listener, so a port shared by two records
    // needs two calls.
    RawPeer probe = daemon.Accept();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(probe.IsOpen()) << "no probe at port " << daemon.GetPort();
    EXPECT_SAME_BYTES(probe.ReadUntilClosed().value_or("<timed out>"), WireString("PING"));
}

// A port where nothing listens (refused at once).
int ClosedPort()
{
    // The port number is read before the listener is destroyed on return, and from then on
    // connects to it are refused.
    RawListener listener;
    return listener.GetPort();
}

} // namespace

TEST(QORDaemonList, CursorOperationsAtTheEdges)
{
    QORDaemonList list;
    EXPECT_EQ(list.getFirst(), nullptr);
    EXPECT_EQ(list.getNext(), nullptr);
    EXPECT_EQ(list.isLast(), 0);
    list.removeCurrent(); // nothing to remove
    EXPECT_EQ(list.getSize(), 0);

    list.addElement(nullptr);
    EXPECT_EQ(list.getSize(), 0);
    for (const char* name : {"c", "b", "a"})
        list.addElement(new QORDaemon(name, "h", 1));
    // Each record goes in at the front and becomes the current one, so adding c, b, a gives the
    // order a, b, c with the cursor on a.
    EXPECT_STREQ(list.getCurrent()->GetName(), "a");

    // Removing the middle record leaves the cursor on the one before.
    list.getFirst();
    list.getNext();
    list.removeCurrent();
    EXPECT_STREQ(list.getCurrent()->GetName(), "a");
    EXPECT_STREQ(list.getNext()->GetName(), "c");
    EXPECT_EQ(list.isLast(), 1);
    // Stepping past c leaves the cursor on no record, which is why isLast turns back to 0: it is 1
    // only while the cursor stands on the last record.
    EXPECT_EQ(list.getNext(), nullptr);
    EXPECT_EQ(list.isLast(), 0);
    list.removeCurrent(); // past the end: nothing
    EXPECT_EQ(list.getSize(), 2);

    // Removing the first record puts the cursor on the new first.
    list.getFirst();
    list.removeCurrent();
    EXPECT_STREQ(list.getCurrent()->GetName(), "c");
    list.removeCurrent();
    EXPECT_EQ(list.getCurrent(), nullptr);
    EXPECT_EQ(list.getSize(), 0);
}

TEST(QORDeviceBroker, DeclarationsKeepOneRecordPerNameHostAndPortNewestFirst)
{
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    // The fixture set QORVRBrokerPort to -1 to ask for a free port, so this checks that the port
    // chosen was written back to the variable.
    EXPECT_EQ(QORVRBrokerPort, broker.port);
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), Enumeration({}));

    RawListener p, q, other;
    const std::string requests[] = {
        Declaration("a", "localhost", p.GetPort()),
        Declaration("a", "localhost", p.GetPort()), // the same record: nothing added
        Declaration("a", "localhost", q.GetPort()),
        Declaration("a", "127.0.0.1", q.GetPort()), // another host: a record of its own
        Declaration("b", "localhost", other.GetPort()),
    };
    // Five requests leave four records, because the second repeats name, host and port exactly. It
    // is answered "OK" like the others, so only the enumeration shows the difference.
    for (const std::string& request : requests)
        EXPECT_SAME_BYTES(Exchange(broker.port, request), WireString("OK"));

    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")),
                      Enumeration({{"b", "localhost", other.GetPort()},
                                   {"a", "127.0.0.1", q.GetPort()},
                                   {"a", "localhost", q.GetPort()},
                                   {"a", "localhost", p.GetPort()}}));
    ExpectProbed(other);
    ExpectProbed(q);
    ExpectProbed(q);
    ExpectProbed(p);
}

TEST(QORDeviceBroker, UndeclarationRemovesTheNewestRecordOfThatName)
{
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    RawListener first, second, other;
    Exchange(broker.port, Declaration("a", "localhost", first.GetPort()));
    Exchange(broker.port, Declaration("b", "localhost", other.GetPort()));
    Exchange(broker.port, Declaration("a", "localhost", second.GetPort()));

    // An undeclaration carries only a name. The list is a (second), b, a (first) at this point, so
    // the record of `second` goes and the older "a" stays behind b.
    EXPECT_SAME_BYTES(Exchange(broker.port, Undeclaration("a")), WireString("OK"));
    // A name nobody declared gets the same "OK", so the answer does not tell whether a record was
    // removed.
    EXPECT_SAME_BYTES(Exchange(broker.port, Undeclaration("nobody")), WireString("OK"));

    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")),
                      Enumeration({{"b", "localhost", other.GetPort()}, {"a", "localhost", first.GetPort()}}));
}

TEST(QORDeviceBroker, EnumerationDropsUnreachableDaemonsAndKeepsProbingTheRest)
{
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    RawListener older, newer;
    // Listed newest first: gone-first, newer, gone-middle, older.
    Exchange(broker.port, Declaration("older", "localhost", older.GetPort()));
    Exchange(broker.port, Declaration("gone-middle", "localhost", ClosedPort()));
    Exchange(broker.port, Declaration("newer", "localhost", newer.GetPort()));
    Exchange(broker.port, Declaration("gone-first", "localhost", ClosedPort()));

    // The two closed ports cover a record at the head of the list and one between two live ones.
    // Leaving out either must not end the walk before "older" is probed.
    const std::string reachable =
        Enumeration({{"newer", "localhost", newer.GetPort()}, {"older", "localhost", older.GetPort()}});
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), reachable);
    ExpectProbed(newer);
    ExpectProbed(older);
    // The dropped records stay dropped.
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), reachable);
}

TEST(QORDeviceBroker, AnswersEveryOtherFirstToken)
{
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    struct Case {
        std::string request;
        std::string answer;
    };
    // The first token has to match whole and in the same case: a trailing space, an added letter
    // or lower case gives "ERROR". The word of 200 letters is longer than the 63 the parser keeps
    // and is still answered.
    const Case cases[] = {
        {WireString("PING"), WireString("OK")},
        {WireString("THREADSTATUS"), WireString("ERROR")}, // not run by a broker thread
        {WireString("STOP"), WireString("ERROR")},          // and it does not stop it
        {WireString(""), WireString("ERROR")},
        {WireString("PING2"), WireString("ERROR")},
        {WireString("ping"), WireString("ERROR")},
        {WireString("ORVIX "), WireString("ERROR")},
        {WireString("DAEMONS"), WireString("ERROR")},
        {WireString(std::string(200, 'x')), WireString("ERROR")},
        {WireString("PING") + WireString("extra tokens are drained"), WireString("OK")},
    };
    // One broker serves the whole table, so the answers after "STOP" also show that the request
    // left it running.
    for (const Case& c : cases) {
        SCOPED_TRACE(qorvrtest::HexBytes(c.request.substr(0, 16)));
        EXPECT_SAME_BYTES(Exchange(broker.port, c.request), c.answer);
    }
}

TEST(QORDeviceBroker, DeclarationCutShortListsNothing)
{
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    RawListener daemon;
    // The port token is the last 5 bytes. Dropping 7 leaves the host as "localho", and dropping 5
    // leaves the host whole but no port. The undeclaration keeps 14 bytes, which is its first
    // token and nothing of the name.
    const std::string whole = Declaration("cut", "localhost", daemon.GetPort());
    // Cut inside the host and just before the port.
    const std::string cutShort[] = {
        whole.substr(0, whole.size() - 7),
        whole.substr(0, whole.size() - 5),
        Undeclaration("cut").substr(0, 14),
    };
    // A request that never completes gets neither "OK" nor "ERROR": the connection is closed
    // without a byte.
    for (const std::string& request : cutShort)
        EXPECT_SAME_BYTES(Exchange(broker.port, request), "");
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), Enumeration({}));
}

TEST(QORDeviceBroker, SilentClientDoesNotHoldTheBroker)
{
    QORSockets::SetIOTimeout(300);
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    RawPeer silent;
    // Connected first and left open without sending anything, so the ping below has to be answered
    // while the broker still has this client.
    ASSERT_TRUE(silent.Connect(broker.port, "localhost"));

    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("PING")), WireString("OK"));
    // The broker dropped the silent client without an answer.
    EXPECT_SAME_BYTES(silent.ReadUntilClosed().value_or("<timed out>"), "");
}

TEST(QORDeviceBroker, StopRequestEndsTheLoopOnlyOnceAStopIsAsked)
{
    // Made before the broker, because the line with the port number is traced while the fixture's
    // constructor runs.
    TraceCapture capture;
    auto broker = std::make_unique<DirectBroker>();
    ASSERT_TRUE(broker->initialized);
    EXPECT_EQ(capture.Count("VRBroker", "Starting broker. Port number= " + std::to_string(broker->port)), 1);

    // Without a stop state the request is only answered.
    EXPECT_EQ(QORDeviceBroker::SendStopRequest(broker->port, "localhost"), 0);
    EXPECT_EQ(capture.Count("VRBroker", "Client ID: STOP"), 1);
    EXPECT_SAME_BYTES(Exchange(broker->port, WireString("PING")), WireString("OK"));

    // With it, the loop ends: after the request it serves, or woken by this
    // one when it waits for a client.
    EXPECT_EQ(broker->broker.RequestStop(), QORDeviceBroker::Serving);
    // The result is not checked: the loop may have ended already after RequestStop, and then this
    // connection is refused.
    QORDeviceBroker::SendStopRequest(broker->port, "localhost");
    // runResult is written by the broker's thread, so it may be read only after the join. The
    // fixture's destructor then finds the thread no longer joinable and does nothing more.
    broker->thread.join();
    EXPECT_EQ(broker->runResult, 0);
    EXPECT_EQ(broker->broker.GetStopState(), QORDeviceBroker::Stopped);

    // It no longer listens: late clients are refused at once.
    RawPeer late;
    EXPECT_FALSE(late.Connect(broker->port, "localhost"));
    EXPECT_EQ(QORDeviceBroker::SendStopRequest(broker->port, "localhost"), -1);
}

TEST(QORDeviceBroker, RunAfterAStopRequestReturnsAtOnce)
{
    QORVRBrokerPort = -1;
    QORDeviceBroker broker;
    ASSERT_EQ(broker.Initialize(), 0);
    broker.RequestStop();
    // Run is called on the test's own thread, so a broker that forgot the earlier stop request
    // would wait for clients here and hang the test.
    EXPECT_EQ(broker.Run(), 0);
    EXPECT_EQ(broker.GetStopState(), QORDeviceBroker::Stopped);
    // A later request finds it stopped and leaves it so.
    EXPECT_EQ(broker.RequestStop(), QORDeviceBroker::Stopped);
}

TEST(QORDeviceBroker, InitializeFailsWithoutAPort)
{
    ::unsetenv("QORDeviceBroker");
    // Stays open for the whole test, so its port cannot be bound by the broker in the second case.
    RawListener taken;
    struct Case {
        int brokerPort;
        const char* why;
    };
    const Case cases[] = {{0, "no broker wanted"}, {taken.GetPort(), "port taken"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TraceCapture capture(false);
        QORVRBrokerPort = c.brokerPort;
        QORDeviceBroker broker;
        EXPECT_EQ(broker.Initialize(), -1);
        EXPECT_EQ(broker.GetPort(), 0);
        // A failed Initialize leaves the variable as the test set it, unlike a successful one,
        // which stores the port in use.
        EXPECT_EQ(QORVRBrokerPort, c.brokerPort);
        EXPECT_TRUE(capture.Lines().empty());
        // Running a broker that never got a port returns -1, where a run ended by a stop request
        // returns 0. Both end in Stopped.
        EXPECT_EQ(broker.Run(), -1);
        EXPECT_EQ(broker.GetStopState(), QORDeviceBroker::Stopped);
    }
}

namespace {

// The buffer starts zeroed, so the name is empty when the call writes nothing. The test that uses
// it asserts against that.
std::string OwnHostName()
{
    char name[256] = {};
    QORGetHostName(name, sizeof name);
    return name;
}

} // namespace

TEST(QORDeviceBrokerDeclarer, LoopbackSenderMayDeclareOnlyNamesOfThisMachine)
{
    TraceCapture capture;
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    RawListener daemon;
    const int port = daemon.GetPort();
    const std::string ownName = OwnHostName();
    // An empty host is one of the cases to be ignored, so an empty machine name would contradict
    // the table.
    ASSERT_FALSE(ownName.empty());
    struct Case {
        std::string host;
        bool listed;
    };
    const Case cases[] = {
        {"localhost", true},
        {ownName, true},
        {"127.0.0.1", true},
        {"192.0.2.1", false}, // elsewhere: only resolved, never connected to
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Answered alike whether listed or not.
        EXPECT_SAME_BYTES(Exchange(broker.port, Declaration("d-" + c.host, c.host, port)), WireString("OK"));
    }
    // Gates the enumeration, whose probes must not reach the ignored hosts.
    ASSERT_EQ(capture.CountPrefix("VRBroker", kIgnoredPrefix), 2);
    // The listed hosts come back in reverse order of declaration. They share one listener and are
    // told apart by names built from the host.
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")),
                      Enumeration({{"d-127.0.0.1", "127.0.0.1", port},
                                   {"d-" + ownName, ownName, port},
                                   {"d-localhost", "localhost", port}}));
}

TEST(QORDeviceBrokerDeclarer, OnlyTheDeclaringAddressMayUndeclare)
{
    // Listening on loopback alone would not do here: ExchangeFrom connects to the same address it
    // sends from, so the broker must also be reachable at 127.0.0.2.
    DirectBroker broker("any");
    ASSERT_TRUE(broker.initialized);
    if (ExchangeFrom("127.0.0.2", broker.port, WireString("PING")) != WireString("OK"))
        GTEST_SKIP() << "no second loopback address 127.0.0.2 on this machine";
    RawListener first, second;
    // "a" from 127.0.0.1 first, then another "a" from 127.0.0.2 (listed first).
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.1", broker.port, Declaration("a", "localhost", first.GetPort())),
                      WireString("OK"));
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.2", broker.port, Declaration("a", "localhost", second.GetPort())),
                      WireString("OK"));

    // 127.0.0.1 takes away its own record, not the newest one of that name.
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.1", broker.port, Undeclaration("a")), WireString("OK"));
    // The list was second, first. Going by name alone would have removed `second`, the newest;
    // matching the sender's address removes `first` instead.
    const std::string onlySecond = Enumeration({{"a", "localhost", second.GetPort()}});
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.1", broker.port, WireString("ORVIX")), onlySecond);
    ExpectProbed(second);

    // Nor can it take away the other address's record: answered "OK", nothing
    // changes (and the daemon, probed within the period, is not probed again).
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.1", broker.port, Undeclaration("a")), WireString("OK"));
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.1", broker.port, WireString("ORVIX")), onlySecond);

    // The address that declared the record can still remove it, so the attempt before failed
    // because of its sender and not because of the name.
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.2", broker.port, Undeclaration("a")), WireString("OK"));
    EXPECT_SAME_BYTES(ExchangeFrom("127.0.0.1", broker.port, WireString("ORVIX")), Enumeration({}));
}

TEST(QORDeviceBrokerDeclarer, RemoteSenderMayDeclareOnlyANameOfItsOwnAddress)
{
    const std::string own = OwnNonLoopbackIPv4();
    if (own.empty())
        GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    TraceCapture capture;
    DirectBroker broker("any");
    ASSERT_TRUE(broker.initialized);
    // Having an address does not mean that connections from it to itself work, so this is tried
    // before anything is expected of it.
    if (ExchangeFrom(own.c_str(), broker.port, WireString("PING")) != WireString("OK"))
        GTEST_SKIP() << "this machine cannot reach itself at " << own;
    RawListener daemon;
    const int port = daemon.GetPort();
    // Seen from its interface address, the sender counts as a remote peer.
    for (const char* host : {own.c_str(), "localhost", "198.51.100.7"})
        EXPECT_SAME_BYTES(ExchangeFrom(own.c_str(), broker.port, Declaration("d", host, port)), WireString("OK"));
    // The two ignored hosts are "localhost", which names the broker's machine and not a remote
    // sender, and 198.51.100.7. This is an ASSERT because the enumeration below would otherwise
    // probe that foreign address.
    ASSERT_EQ(capture.Count("VRBroker", kIgnoredPrefix + own), 2);
    EXPECT_SAME_BYTES(ExchangeFrom(own.c_str(), broker.port, WireString("ORVIX")), Enumeration({{"d", own, port}}));
    ExpectProbed(daemon);
}

TEST(QORDeviceBrokerListening, ListensOnLoopbackUnlessToldOtherwise)
{
    const std::string own = OwnNonLoopbackIPv4();
    if (own.empty())
        GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    struct Case {
        const char* environment;
        const char* option;
        bool reachedFromOwnAddress;
    };
    // Each row gives the environment variable, the broker's own setting, and whether the machine's
    // other address then reaches it. The third row sets both against each other.
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"any", nullptr, true},
        {"any", "loopback", false}, // the broker's own setting wins
        {nullptr, "0.0.0.0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.environment ? c.environment : "-") + " / " + (c.option ? c.option : "-"));
        // The variable has to be in place before the fixture is made, since the broker starts
        // listening in its constructor. It is removed when a row has none, or the value "any" of
        // the third row would still be set in the fourth and hide whether the option works alone.
        if (c.environment)
            ::setenv("QORVRListen", c.environment, 1);
        else
            ::unsetenv("QORVRListen");
        DirectBroker broker(c.option);
        ASSERT_TRUE(broker.initialized);
        // Loopback answers in each row, so a failure from the other address means it is not
        // listened on, not that the broker is down.
        EXPECT_SAME_BYTES(Exchange(broker.port, WireString("PING")), WireString("OK"));
        EXPECT_EQ(ExchangeFrom(own.c_str(), broker.port, WireString("PING")) == WireString("OK"),
                  c.reachedFromOwnAddress);
    }
    ::unsetenv("QORVRListen");
}

TEST(QORDeviceBrokerRefusals, DeclarationsThatCannotBeWhatADaemonMeantListNothing)
{
    TraceCapture capture;
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    RawListener daemon;
    const int port = daemon.GetPort();
    struct Case {
        std::string name;
        std::string host;
        int port;
        const char* why;
    };
    // The strings with a NUL are given their length, 4 + 1 + 6 = 11 and 9 + 1 + 5 = 15, because a
    // plain literal would end at the NUL. Port 109936 is 65536 + 44400: cut to 16 bits it would
    // pass as port 44400, so the range must be checked on the full number.
    const Case cases[] = {
        {std::string("Real\0(fake)", 11), "localhost", port, "the name holds a NUL"},
        {"Real\nfake line", "localhost", port, "the name holds a control character"},
        {"Real\x1b[2J", "localhost", port, "the name holds a control character"},
        {"Real\x7f", "localhost", port, "the name holds a control character"},
        {"Real", std::string("localhost\0.evil", 15), port, "the host holds a NUL"},
        {"Real", "localhost", 109936, "the port is outside 1-65535"},
        {"Real", "localhost", 0, "the port is outside 1-65535"},
        {"Real", "localhost", -1, "the port is outside 1-65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qorvrtest::HexBytes(c.name) + " " + std::to_string(c.port));
        EXPECT_SAME_BYTES(Exchange(broker.port, Declaration(c.name, c.host, c.port)), WireString("OK"));
        // An undeclaration cut at a NUL names no record either.
        EXPECT_SAME_BYTES(Exchange(broker.port, Undeclaration(c.name)), WireString("OK"));
    }
    // The three counts add up to the eight cases, so each was refused once and for the reason its
    // row gives. The four names hold a NUL, a newline, an escape and a DEL byte.
    EXPECT_EQ(capture.CountPrefix("VRBroker", "Daemon declaration refused: the name holds"), 4);
    EXPECT_EQ(capture.CountPrefix("VRBroker", "Daemon declaration refused: the host holds"), 1);
    EXPECT_EQ(capture.CountPrefix("VRBroker", "Daemon declaration refused: the port"), 3);
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), Enumeration({}));

    // A name of UTF-8 text is a name like any other.
    EXPECT_SAME_BYTES(Exchange(broker.port, Declaration("Réel", "localhost", port)), WireString("OK"));
    // The same broker lists this one, so the earlier refusals left nothing behind that blocks the
    // sender. The bytes of "é" in UTF-8 lie above 0x7f and do not count as control characters.
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), Enumeration({{"Réel", "localhost", port}}));
}

TEST(QORDeviceBrokerRefusals, DeclarationsOfOneAddressAreCapped)
{
    TraceCapture capture(false);
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    constexpr int kDeclarations = 20000;
    constexpr int kThreads = 4;
    std::atomic<int> answered{0};
    std::vector<std::thread> declarers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference, which is why `answered` is atomic.
        declarers.emplace_back([&, t] {
            // Each thread takes every fourth number: thread 1 declares fake1, fake5, fake9 and so
            // on. Together they send each name from 0 to 19999 once, so no declaration is a repeat
            // of another.
            for (int i = t; i < kDeclarations; i += kThreads)
                if (Exchange(broker.port, Declaration("fake" + std::to_string(i), "localhost", 7)) == WireString("OK"))
                    ++answered;
        });
    }
    for (std::thread& declarer : declarers)
        declarer.join();
    // Declarations over the cap are answered "OK" as well, so the number refused can only be read
    // from the trace.
    EXPECT_EQ(answered.load(), kDeclarations);
    EXPECT_EQ(capture.CountPrefix("VRBroker", "Daemon declaration refused: too many records"),
              kDeclarations - QORDeviceBroker::kMaxRecordsPerAddress);
    // Still serving; nothing listens at port 7, so nothing is listed.
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), Enumeration({}));
}

namespace {

// A listener that never accepts, whose queue can be filled: connects to it
// then time out, as at a live daemon that a crowd of peers holds.
class FullListener {
public:
    // Passing false leaves room in the queue, so a test can have the port reached first and call
    // Fill later.
    explicit FullListener(bool full = true)
    {
        if (full)
            Fill();
    }
    int GetPort() const { return _listener.GetPort(); }
    void Fill()
    {
        // Connections are added until one stays pending, with 64 as an upper limit. They are kept
        // in _queued because Full has to look at the last one and because Empty closes them
        // together.
        for (int i = 0; i < 64 && !Full(); ++i)
            _queued.push_back(qorvrtest::ConnectWithoutWaiting(_listener.GetPort()));
    }
    // Takes every queued connection: the port answers again.
    void Empty()
    {
        // The test's ends are closed first, then whatever the system still holds is accepted until
        // 200 ms pass without another connection.
        _queued.clear();
        while (_listener.Accept(200).IsOpen()) {
        }
    }

private:
    // The last connect never completed: the queue took no more.
    bool Full()
    {
        if (_queued.empty())
            return false;
        // A connect that has completed or failed makes the socket ready at once. A result of 0
        // means that 200 ms passed with it still pending, which is the sign of a full queue.
        QORPollEntry entry{_queued.back().GetFileDescriptor(), POLLOUT, 0};
        return QORPollSockets(&entry, 1, 200) == 0;
    }

    RawListener _listener;
    std::vector<RawPeer> _queued;
};

} // namespace

TEST(QORDeviceBrokerProbes, PendingConnectionsAtADaemonDoNotGetItDropped)
{
    TraceCapture capture;
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    FullListener held(false);
    RawListener other;
    Exchange(broker.port, Declaration("held", "localhost", held.GetPort()));
    Exchange(broker.port, Declaration("other", "localhost", other.GetPort()));
    const std::string both =
        Enumeration({{"other", "localhost", other.GetPort()}, {"held", "localhost", held.GetPort()}});
    // Both daemons are reached here while the queue still has room. That is what keeps "held"
    // listed after its probe fails; the stalled daemons of the next test, never reached, are not
    // listed at all.
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), both);

    // Its queue full, its probe times out: one failed probe drops nothing.
    held.Fill();
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), both);
    held.Empty();
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("ORVIX")), both);
    EXPECT_EQ(capture.CountPrefix("VRBroker", "Daemon dropped"), 0);
}

TEST(QORDeviceBrokerProbes, UnreachableDaemonsDelayNoOneAndAreDroppedAfterTheirLease)
{
    TraceCapture capture;
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    // Kept until the test ends: a destroyed listener would make its port refuse connects at once
    // instead of letting them time out.
    std::vector<std::unique_ptr<FullListener>> stalled;
    for (int i = 0; i < 6; ++i) {
        stalled.push_back(std::make_unique<FullListener>());
        Exchange(broker.port, Declaration("stalled" + std::to_string(i), "localhost", stalled.back()->GetPort()));
    }
    RawListener real;
    Exchange(broker.port, Declaration("real", "localhost", real.GetPort()));

    // The enumeration waits for its probes; a ping meanwhile does not.
    RawPeer host;
    ASSERT_TRUE(host.Connect(broker.port, "localhost"));
    // Sent without closing the sending side, so this request is under way on its own connection
    // while the ping is asked and answered on another.
    host.SendString("ORVIX");
    EXPECT_SAME_BYTES(Exchange(broker.port, WireString("PING")), WireString("OK"));
    host.ShutdownWrite();
    EXPECT_SAME_BYTES(host.ReadUntilClosed().value_or("<timed out>"),
                      Enumeration({{"real", "localhost", real.GetPort()}}));

    // Never reached, probed every period: dropped once their lease is over.
    ASSERT_TRUE(qorvrtest::WaitUntil([&] { return capture.CountPrefix("VRBroker", "Daemon dropped after 3 failed probes: stalled") == 6; }));
    // The test never accepts at `real`. A connection that completes into its queue is enough for
    // the broker to count it as reached.
    EXPECT_EQ(capture.CountPrefix("VRBroker", "Daemon dropped after 3 failed probes: real"), 0);
}

TEST(QORDeviceBrokerRefusals, ClientsPastTheCapOfTheirAddressAreClosedAtOnce)
{
    TraceCapture capture(false);
    DirectBroker broker;
    ASSERT_TRUE(broker.initialized);
    // Exactly as many clients as one address may hold, so the next connection is the first one
    // over the cap.
    std::vector<RawPeer> held(QORDeviceBroker::kMaxClientsPerAddress);
    for (RawPeer& peer : held)
        ASSERT_TRUE(peer.Connect(broker.port, "127.0.0.1"));
    RawPeer extra;
    // This connect still succeeds, because the system completes it before the broker decides. The
    // refusal shows as a close without any bytes, which the read below tells apart from a timeout.
    ASSERT_TRUE(extra.Connect(broker.port, "127.0.0.1"));
    EXPECT_EQ(extra.ReadUntilClosed().value_or("<timed out>"), "");
    EXPECT_EQ(capture.Count("VRBroker", "Client refused: too many clients from 127.0.0.1"), 1);
    // Once the broker has seen them go, there is room again.
    held.clear();
    // Asked repeatedly, because the broker notices the closed connections in its own time and may
    // refuse the first tries.
    EXPECT_TRUE(qorvrtest::WaitUntil([&] { return Exchange(broker.port, WireString("PING")) == WireString("OK"); }));
}
