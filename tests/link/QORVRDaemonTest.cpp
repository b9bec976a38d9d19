#include "QORVRDaemon.h"

#include "DaemonTestPeers.h"
#include "QORBrokerPort.h"
#include "QORNetwork.h"
#include "QORSocketCalls.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"
#include "TraceCapture.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qorvrtest;

namespace {

// A daemon with one kind, "Knob" (1 integer, 0 booleans, 2 doubles), that
// counts the calls of the base class.
class CountingDaemon : public QORVRDaemon {
public:
    void EnumerateEvents() override
    {
        ++enumerations;
        QORSockets& client = *GetClientSocket();
        client << "EVENT" << "Knob" << 1 << 0 << 2;
        int given = 0;
        client >> given;
        reference = given;
        client << "END_EVENT";
    }
    void BeginEvents() override
    {
        ++streams;
        QORSockets& client = *GetClientSocket();
        char answer[32];
        client << reference.load() << 7 << 0.5 << 1.5;
        client >> answer;
    }
    void Ping() override { ++pings; }
    int ContinueLoop() override { return keepServing.load(); }

    std::atomic<int> enumerations{0};
    std::atomic<int> streams{0};
    std::atomic<int> pings{0};
    std::atomic<int> reference{0};
    std::atomic<int> keepServing{1};
};

std::string DeclarationBytes(const std::string& name, const std::string& host)
{
    return WireString("DAEMON") + WireString(name) + WireString(host);
}

// Declares a "localhost" daemon named "Knobs" against a raw broker, answers
// with the given bytes (none: the broker closes), and gives Declare's result.
int DeclareAgainstRawBroker(CountingDaemon& daemon, int undeclare, const std::string& answerBytes,
                            std::string* received)
{
    auto broker = std::make_unique<RawListener>();
    QORVRBrokerPort = broker->GetPort();
    daemon.SetName("Knobs");
    daemon.SetBrokerHost("localhost");
    int result = 0;
    std::thread declaring([&] { result = daemon.Declare(undeclare); });
    RawPeer peer = broker->Accept();
    std::string expected = undeclare ? WireString("UN_DAEMON") + WireString("Knobs")
                                     : DeclarationBytes("Knobs", "localhost") + WireInt(0);
    *received = peer.ReadBytes(expected.size()).value_or("");
    if (answerBytes.empty())
        peer.Close();
    else
        peer.Send(answerBytes);
    if (peer.IsOpen()) {
        EXPECT_EQ(peer.ReadUntilClosed().value_or("?"), "") << "the daemon sends nothing after its request";
    }
    // The list the daemon then asks for is refused: it cannot tell, and
    // the answer alone counts.
    broker.reset();
    declaring.join();
    return result;
}

} // namespace

TEST(QORVRDaemonDeclaration, DeclarationAndUndeclarationGoOutByteForByte)
{
    TraceCapture trace;
    CountingDaemon daemon;
    std::string received;
    ASSERT_EQ(DeclareAgainstRawBroker(daemon, 0, WireString("OK"), &received), 1);
    int brokerPort = QORVRBrokerPort;
    int own = daemon.GetOwnPort();
    EXPECT_GT(own, brokerPort);
    EXPECT_LE(own, brokerPort + QORVRDaemon::kOwnPortTries);
    EXPECT_EQ(HexBytes(received), HexBytes(DeclarationBytes("Knobs", "localhost") + WireInt(own)));
    EXPECT_EQ(trace.Count("VRDaemon", "Broker connection succeeded Port number : " + std::to_string(brokerPort)), 1);
    EXPECT_EQ(trace.Count("VRDaemon", "Host : localhost"), 1);
    EXPECT_EQ(trace.Count("VRDaemon", "Daemon declared to the broker."), 1);

    EXPECT_EQ(daemon.GetDeclarationStatus(), QORVRDaemon::kDeclared);

    ASSERT_EQ(DeclareAgainstRawBroker(daemon, 1, WireString("OK"), &received), 1);
    EXPECT_EQ(HexBytes(received), HexBytes(WireString("UN_DAEMON") + WireString("Knobs")));
    // An undeclaration says so, not that the daemon was declared.
    EXPECT_EQ(trace.Count("VRDaemon", "Daemon declared to the broker."), 1);
    EXPECT_EQ(trace.Count("VRDaemon", "Daemon undeclared at the broker."), 1);
    EXPECT_EQ(daemon.GetDeclarationStatus(), QORVRDaemon::kNotDeclared);
    EXPECT_EQ(daemon.GetOwnPort(), own);
}

TEST(QORVRDaemonDeclaration, OnlyAnErrorOrNoAnswerIsARefusal)
{
    struct Case {
        const char* what;
        std::string answerBytes;
        int expected;
    };
    const Case cases[] = {
        {"OK", WireString("OK"), 1},
        {"ERROR", WireString("ERROR"), -1},
        {"any other word", WireString("MAYBE"), 1},
        // A broker that closes without answering has not accepted anything.
        {"no answer", "", -1},
        {"a broken token", WireInt(3), -1},
    };
    for (const Case& c : cases) {
        for (int undeclare : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (undeclare ? " to an undeclaration" : " to a declaration"));
            TraceCapture trace;
            CountingDaemon daemon;
            std::string received;
            EXPECT_EQ(DeclareAgainstRawBroker(daemon, undeclare, c.answerBytes, &received), c.expected);
            const char* refused = undeclare ? "Failed to undeclare the daemon at the broker."
                                            : "Failed to declare the daemon to the broker.";
            const char* accepted = undeclare ? "Daemon undeclared at the broker." : "Daemon declared to the broker.";
            EXPECT_EQ(trace.Count("VRDaemon", refused), c.expected == -1 ? 1 : 0);
            EXPECT_EQ(trace.Count("VRDaemon", accepted), c.expected == 1 ? 1 : 0);
            if (c.expected == -1) {
                EXPECT_EQ(daemon.GetDeclarationStatus(), QORVRDaemon::kRefused);
            }
        }
    }
}

TEST(QORVRDaemonDeclaration, EmptyBrokerHostMeansThisMachine)
{
    char machine[128];
    ASSERT_EQ(QORGetHostName(machine, sizeof machine), 0);
    addrinfo* addresses = nullptr;
    if (getaddrinfo(machine, nullptr, nullptr, &addresses) != 0)
        GTEST_SKIP() << "this machine's host name does not resolve";
    freeaddrinfo(addresses);

    ScriptedBroker broker;
    CountingDaemon daemon;
    daemon.SetName("Knobs");
    ASSERT_EQ(daemon.Declare(0), 1);
    EXPECT_STREQ(daemon.GetBrokerHost(), machine);
    ASSERT_TRUE(broker.WaitFor("DAEMON"));
    EXPECT_EQ(broker.Requests()[0].host, std::string(machine).substr(0, 63));
}

// The broker answers "OK" also to a declaration it ignores: the daemon reads
// the list, and one that lacks it ends its loop with the cause.
TEST(QORVRDaemonDeclaration, ADaemonKnowsWhetherTheBrokerListsIt)
{
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        TraceCapture trace;
        ScriptedBroker broker;
        broker.ListDeclarations(listed);
        CountingDaemon daemon;
        daemon.SetName("Knobs");
        daemon.SetBrokerHost("localhost");
        EXPECT_EQ(daemon.Declare(0), listed ? 1 : -1);
        EXPECT_EQ(daemon.GetListingStatus(), listed ? QORVRDaemon::kListed : QORVRDaemon::kNotListed);
        // "localhost" may be reached at 127.0.0.1 or ::1.
        const std::string why = "The broker at localhost:" + std::to_string(broker.GetPort()) +
                                " does not list the daemon \"Knobs\": the declared host \"localhost\" does not "
                                "name its address ";
        EXPECT_EQ(trace.CountPrefix("VRDaemon", why), listed ? 0 : 1);
        if (listed)
            continue;
        // Serving nobody, the loop ends at once and withdraws the declaration.
        daemon.MainLoop();
        EXPECT_TRUE(broker.WaitFor("UN_DAEMON"));
        EXPECT_EQ(daemon.GetListingStatus(), QORVRDaemon::kNotListed);
    }
}

// An advertised host is what the daemon declares, and where it listens
// besides loopback.
TEST(QORVRDaemonDeclaration, AnAdvertisedHostIsDeclaredAndListenedOn)
{
    ScriptedBroker broker;
    CountingDaemon daemon;
    daemon.SetName("Knobs");
    daemon.SetBrokerHost("localhost");
    daemon.SetAdvertiseHost("127.0.0.2");
    ASSERT_EQ(daemon.Declare(0), 1);
    EXPECT_STREQ(daemon.GetDeclaredHost(), "127.0.0.2");
    ASSERT_TRUE(broker.WaitFor("DAEMON"));
    EXPECT_EQ(broker.Requests()[0].host, "127.0.0.2");
    for (const char* address : {"127.0.0.2", "127.0.0.1"}) {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(daemon.GetOwnPort(), address)) << address;
    }
}

TEST(QORVRDaemonDeclaration, WithoutABrokerPortNothingIsTried)
{
    ::unsetenv("QORDeviceBroker");
    int closedPort = 0;
    {
        RawListener gone;
        closedPort = gone.GetPort();
    }
    struct Case {
        const char* what;
        int steering;
        int connectionTried;
    };
    const Case cases[] = {{"port 0", 0, 0}, {"port -1", -1, 0}, {"nobody listening", closedPort, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        QORVRBrokerPort = c.steering;
        CountingDaemon daemon;
        daemon.SetBrokerHost("localhost");
        EXPECT_EQ(daemon.Declare(0), -1);
        EXPECT_EQ(trace.Count("VRDaemon", "Configuration of the broker socket failed !"), c.connectionTried);
        // The driver can tell its user, and the trace says what to do.
        EXPECT_EQ(daemon.GetDeclarationStatus(), QORVRDaemon::kNoBroker);
        EXPECT_EQ(trace.CountPrefix("VRDaemon", "No broker answers at "), c.connectionTried);
        // With the system's cause of the refusal.
        const std::string refused = "No broker answers at localhost port " + std::to_string(closedPort) + " (" +
                                    QORSocketErrorText(ECONNREFUSED) + "): ";
        EXPECT_EQ(trace.CountPrefix("VRDaemon", refused), c.connectionTried);
        // No declaration, no listening port: the loop returns at once.
        daemon.MainLoop();
        EXPECT_EQ(daemon.GetOwnPort(), 0);
        EXPECT_EQ(trace.Count("VRDaemon", "Unable to accept connection."), 0);
    }
}

namespace {

// A loopback address no other test listens or connects on. On 127.0.0.1,
// under a loaded suite, most ports of the half of the range the system hands
// to outgoing connections sit in TIME_WAIT, and a socket closed so without
// SO_REUSEADDR keeps every bind of its port out for a minute: ports there are
// taken, then free, at the whim of other tests. Here a port is free unless a
// listener on every address holds it, and stays as the test left it.
constexpr const char* kQuietLoopback = "127.0.0.77";

bool CanListenOnQuietLoopback()
{
    QORSocketConnector probe(0, 1);
    return probe.DeclareOn(kQuietLoopback) == 0;
}

// Listens on the ports from first to last at the quiet loopback address;
// empty unless it holds every one of them.
std::vector<std::unique_ptr<QORSocketConnector>> TakePorts(int first, int last)
{
    std::vector<std::unique_ptr<QORSocketConnector>> taken;
    for (int port = first; port <= last; ++port) {
        taken.push_back(std::make_unique<QORSocketConnector>(port, 10));
        if (taken.back()->DeclareOn(kQuietLoopback) != 0)
            return {};
    }
    return taken;
}

bool PortIsFree(int port)
{
    QORSocketConnector probe(port, 1);
    return probe.DeclareOn(kQuietLoopback) == 0;
}

} // namespace

TEST(QORVRDaemonOwnPort, SkipsTakenPortsAboveTheBrokerPort)
{
    if (!CanListenOnQuietLoopback())
        GTEST_SKIP() << "cannot listen on " << kQuietLoopback;
    // The two ports above the broker's are ours; the third must be free.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ScriptedBroker broker;
        int base = broker.GetPort();
        auto taken = TakePorts(base + 1, base + 2);
        if (taken.empty() || !PortIsFree(base + 3))
            continue;
        CountingDaemon daemon;
        daemon.SetName("Skipper");
        daemon.SetBrokerHost("localhost");
        daemon.SetListenAddress(kQuietLoopback);
        ASSERT_EQ(daemon.Declare(0), 1);
        EXPECT_EQ(daemon.GetOwnPort(), base + 3);
        ASSERT_TRUE(broker.WaitFor("DAEMON"));
        EXPECT_EQ(broker.Requests()[0].port, base + 3);
        return;
    }
    GTEST_SKIP() << "found no broker port with two ports above it to take and a third free";
}

TEST(QORVRDaemonOwnPort, FailsWhenAllOwnPortsAreTaken)
{
    if (!CanListenOnQuietLoopback())
        GTEST_SKIP() << "cannot listen on " << kQuietLoopback;
    for (int attempt = 0; attempt < 20; ++attempt) {
        TraceCapture trace;
        ScriptedBroker broker;
        int base = broker.GetPort();
        auto taken = TakePorts(base + 1, base + QORVRDaemon::kOwnPortTries);
        if (taken.empty())
            continue; // a listener of another test sits in the range
        CountingDaemon daemon;
        daemon.SetName("Crowded");
        daemon.SetBrokerHost("localhost");
        daemon.SetListenAddress(kQuietLoopback);
        EXPECT_EQ(daemon.Declare(0), -1);
        EXPECT_EQ(daemon.GetOwnPort(), 0);
        // The broker saw a connection but no declaration.
        ASSERT_TRUE(broker.WaitFor(""));
        EXPECT_EQ(broker.Count("DAEMON"), 0);
        // The loop finds no port to accept on either: the test holds them all.
        daemon.MainLoop();
        EXPECT_EQ(trace.Count("VRDaemon", "Unable to accept connection."), 1);
        EXPECT_EQ(broker.Count("DAEMON"), 0);
        return;
    }
    GTEST_SKIP() << "found no broker port with the whole range above it to take";
}

namespace {

// A daemon serving on a thread of the test, declared to a scripted broker.
class QORVRDaemonServing : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon.SetName("Knobs");
        daemon.SetBrokerHost("localhost");
        loop = std::thread([this] { daemon.MainLoop(); });
        ASSERT_TRUE(broker.WaitFor("DAEMON"));
        port = daemon.GetOwnPort();
    }
    void TearDown() override
    {
        // The loop ends after the client it serves now, or after this one
        // when it waits for a client; then it undeclares the daemon.
        daemon.keepServing = 0;
        RawPeer last = ConnectAndSend(port, {"PING"});
        last.ShutdownWrite();
        loop.join();
        EXPECT_TRUE(broker.WaitFor("UN_DAEMON", 1));
    }

    TraceCapture trace;
    ScriptedBroker broker;
    CountingDaemon daemon;
    std::thread loop;
    int port = 0;
};

} // namespace

TEST_F(QORVRDaemonServing, EnumerationAndStreamGoOutByteForByte)
{
    RawPeer host = ConnectAndSend(port, {"ORVIX", "EVENT_ENUM"});
    std::string kinds = WireString("EVENT") + WireString("Knob") + WireInt(1) + WireInt(0) + WireInt(2);
    EXPECT_EQ(HexBytes(host.ReadBytes(kinds.size()).value_or("")), HexBytes(kinds));
    host.SendInt(5);
    EXPECT_EQ(host.ReadString().value_or(""), "END_EVENT");
    host.ShutdownWrite();
    EXPECT_EQ(host.ReadUntilClosed().value_or("?"), "");

    RawPeer stream = ConnectAndSend(port, {"ORVIX", "START"});
    std::string record = WireInt(5) + WireInt(7) + WireDouble(0.5) + WireDouble(1.5);
    EXPECT_EQ(HexBytes(stream.ReadBytes(record.size()).value_or("")), HexBytes(record));
    stream.SendString("STOP");
    stream.ShutdownWrite();
    EXPECT_EQ(stream.ReadUntilClosed().value_or("?"), "");

    EXPECT_EQ(daemon.enumerations, 1);
    EXPECT_EQ(daemon.streams, 1);
    EXPECT_EQ(trace.Count("VRDaemon", "Client ID received: ORVIX"), 2);
    EXPECT_EQ(trace.Count("VRDaemon", "ORVIX connected."), 2);
    EXPECT_EQ(trace.Count("VRDaemon", "ORVIX asking for enumeration."), 1);
    EXPECT_EQ(trace.Count("VRDaemon", "ORVIX asking for event sending"), 1);
}

TEST_F(QORVRDaemonServing, OtherRequestsAreReadAndDrainedWithoutAnswer)
{
    struct Case {
        const char* what;
        std::vector<std::string> tokens;
        int pings;
        int orvixLines;
    };
    const Case cases[] = {
        {"ping command", {"ORVIX", "PING"}, 1, 1},
        {"unknown command", {"ORVIX", "EVENT_ENUMERATION"}, 0, 1},
        {"command of another case", {"ORVIX", "start"}, 0, 1},
        {"broker's probe", {"PING"}, 0, 0},
        {"stop request", {"STOP"}, 0, 0},
        {"other identity", {"ORVIXX", "EVENT_ENUM"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pingsBefore = daemon.pings;
        int orvixBefore = trace.Count("VRDaemon", "ORVIX connected.");
        const std::string identityLine = "Client ID received: " + c.tokens[0];
        int identityBefore = trace.Count("VRDaemon", identityLine);
        RawPeer client = ConnectAndSend(port, c.tokens);
        // Data after the request is drained, not read as a command.
        client.SendString("EVENT_ENUM");
        client.ShutdownWrite();
        EXPECT_EQ(client.ReadUntilClosed().value_or("?"), "") << "the daemon answers nothing";
        EXPECT_EQ(daemon.pings - pingsBefore, c.pings);
        EXPECT_EQ(trace.Count("VRDaemon", "ORVIX connected.") - orvixBefore, c.orvixLines);
        EXPECT_EQ(trace.Count("VRDaemon", identityLine) - identityBefore, 1);
    }
    EXPECT_EQ(daemon.enumerations, 0);
    EXPECT_EQ(daemon.streams, 0);
}

TEST_F(QORVRDaemonServing, BrokenClientIsDroppedWithoutWaitingForItsClose)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"broken identity", WireInt(1)},
        {"broken command", WireString("ORVIX") + WireDouble(2.0)},
        {"over-long identity", WireStringHeader(70000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer client;
        ASSERT_TRUE(client.Connect(port));
        client.Send(c.bytes);
        // The client never closes: the daemon closes on its own.
        EXPECT_EQ(client.ReadUntilClosed().value_or("?"), "");
    }
    EXPECT_EQ(daemon.enumerations + daemon.streams + daemon.pings, 0);
}

TEST(QORVRDaemonServeClient, ServesOneConnectedSocketAsTheLoopDoes)
{
    CountingDaemon daemon;
    EXPECT_EQ(daemon.ServeClient(nullptr), -1);

    // No listener, no broker: the request and the drain happen on the caller's thread.
    int pair[2];
    ASSERT_EQ(QORMakeSocketPair(pair), 0);
    RawPeer host(pair[1]);
    host.Send(WireString("ORVIX") + WireString("EVENT_ENUM") + WireInt(5));
    host.ShutdownWrite();
    EXPECT_EQ(daemon.ServeClient(new QORSockets(pair[0])), 0);
    EXPECT_EQ(HexBytes(host.ReadUntilClosed().value_or("?")),
              HexBytes(WireString("EVENT") + WireString("Knob") + WireInt(1) + WireInt(0) + WireInt(2) +
                       WireString("END_EVENT")));
    EXPECT_EQ(daemon.enumerations, 1);
    EXPECT_EQ(daemon.reference, 5);
}
