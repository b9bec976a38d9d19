/*
 * Runs a listening connector against real clients on this machine, both raw peers that send single
 * tokens and a QORSockets client. A connector has no port and accepts nobody until Declare or
 * DeclareOn succeeds; where the number doesn't matter, port 0 is asked for and the chosen port
 * read back. Accept hands over a new socket that the caller must delete. Checks over IPv6 depend
 * on whether ::1 can be bound here, and the tests that touch the environment or the descriptor
 * limit reset them before they end.
 */
#include "QORSocketConnector.h"
#include "QORNetwork.h"
#include "QORSockets.h"
#include "MachineAddresses.h"
#include "TraceCapture.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::RawPeer;
using qorvrtest::OwnNonLoopbackIPv4;

namespace {

// Goes as far as binding ::1, because a system may create IPv6 sockets and still have no IPv6
// loopback address. The port stays 0, so a port in use can't spoil the answer.
bool MachineHasIPv6Loopback()
{
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Accepts one client and reads one int from it.
int AcceptAndReadInt(QORSocketConnector& connector)
{
    QORSockets* accepted = nullptr;
    // -1 stands for a failed accept, so the tests send other numbers.
    if (connector.Accept(&accepted) != 0 || !accepted)
        return -1;
    std::unique_ptr<QORSockets> socket(accepted);
    int value = -1;
    *socket >> value;
    return value;
}

} // namespace

TEST(QORSocketConnector, PortZeroBindsAFreePortReachableOverIPv4AndIPv6)
{
    QORSocketConnector connector(0);
    EXPECT_EQ(connector.GetPort(), 0) << "no port before Declare";
    ASSERT_EQ(connector.Declare(), 0);
    ASSERT_NE(connector.GetPort(), 0);

    RawPeer overIPv4;
    // The system completes the connection and queues it at the listener before Accept is called,
    // so client and server can take turns on one thread.
    ASSERT_TRUE(overIPv4.Connect(connector.GetPort(), "127.0.0.1"));
    overIPv4.SendInt(4);
    EXPECT_EQ(AcceptAndReadInt(connector), 4);

    // Comes after the IPv4 part, so that part is still checked on a machine without IPv6.
    if (!MachineHasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    RawPeer overIPv6;
    ASSERT_TRUE(overIPv6.Connect(connector.GetPort(), "::1"));
    overIPv6.SendInt(6);
    EXPECT_EQ(AcceptAndReadInt(connector), 6);
}

TEST(QORSocketConnector, TakenPortIsRefusedAndFreedPortIsReusedAtOnce)
{
    QORSocketConnector first(0);
    ASSERT_EQ(first.Declare(), 0);
    const int port = first.GetPort();

    QORSocketConnector second(port);
    EXPECT_NE(second.Declare(), 0);
    // After a failed Declare the port reads 0, not the number that was asked for.
    EXPECT_EQ(second.GetPort(), 0);

    // A connection closed by the accepting side leaves the port in TIME_WAIT;
    // a restarted listener must still get it.
    {
        RawPeer client;
        ASSERT_TRUE(client.Connect(port, "localhost"));
        QORSockets* accepted = nullptr;
        ASSERT_EQ(first.Accept(&accepted), 0);
        delete accepted;
        // Waits until the accepting side's close has reached the client, so that side is the one
        // that closed first.
        EXPECT_TRUE(client.ReadUntilClosed());
    }
    // The listener itself must go before the restart; while it is open the port is refused, as the
    // second connector showed.
    first.Close();
    QORSocketConnector restarted(port);
    EXPECT_EQ(restarted.Declare(), 0);
    EXPECT_EQ(restarted.GetPort(), port);
}

TEST(QORSocketConnector, AcceptBlocksUntilAClientConnects)
{
    QORSocketConnector connector(0);
    ASSERT_EQ(connector.Declare(), 0);
    int value = 0;
    std::thread acceptor([&] { value = AcceptAndReadInt(connector); });
    // A stopper wakes the accepting loop the same way: by connecting.
    RawPeer stopper;
    ASSERT_TRUE(stopper.Connect(connector.GetPort(), "localhost"));
    stopper.SendInt(1);
    acceptor.join();
    // The acceptor thread writes value without a lock, so it may be read only after the join.
    EXPECT_EQ(value, 1);
}

TEST(QORSocketConnector, AcceptFailsWhenNotListening)
{
    QORSocketConnector connector(0);
    // A non-null start value shows that a failing Accept sets the pointer to null rather than
    // leaving it alone.
    QORSockets* accepted = reinterpret_cast<QORSockets*>(1);
    EXPECT_NE(connector.Accept(&accepted), 0);
    EXPECT_EQ(accepted, nullptr);
    ASSERT_EQ(connector.Declare(), 0);
    // The connector is listening by now, so this failure comes from the null argument alone.
    EXPECT_NE(connector.Accept(nullptr), 0);
    connector.Close();
    EXPECT_NE(connector.Accept(&accepted), 0);
}

TEST(QORSocketConnector, AcceptedSocketsCarryTokensToAQORSocketsClient)
{
    QORSocketConnector connector(0);
    ASSERT_EQ(connector.Declare(), 0);
    QORSockets client;
    ASSERT_EQ(client.Connect(connector.GetPort(), "localhost"), 0);
    EXPECT_EQ(client.SetProtocol(1), 0);
    EXPECT_EQ(client.SetOptions(0), 0);
    // Both tokens are flushed before the server accepts; they wait in the connection until the
    // accepted socket reads them in the same order.
    client << "ORVIX" << 12;
    ASSERT_EQ(client.Flush(), 0);

    QORSockets* accepted = nullptr;
    ASSERT_EQ(connector.Accept(&accepted), 0);
    std::unique_ptr<QORSockets> server(accepted);
    char identity[64];
    int value = 0;
    *server >> identity >> value;
    EXPECT_STREQ(identity, "ORVIX");
    EXPECT_EQ(value, 12);
}

TEST(QORSocketConnector, AcceptedSocketKnowsItsPeersAddressInOneTextPerAddress)
{
    QORSocketConnector connector(0);
    ASSERT_EQ(connector.Declare(), 0);
    struct Case {
        const char* connectTo;
        const char* seenAs; // an IPv4 client of the dual-stack listener is not "::ffff:127.0.0.1"
    };
    std::vector<Case> cases = {{"127.0.0.1", "127.0.0.1"}};
    if (MachineHasIPv6Loopback())
        cases.push_back({"::1", "::1"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectTo);
        RawPeer client;
        ASSERT_TRUE(client.Connect(connector.GetPort(), c.connectTo));
        QORSockets* accepted = nullptr;
        ASSERT_EQ(connector.Accept(&accepted), 0);
        std::unique_ptr<QORSockets> socket(accepted);
        // Filled beforehand so that the check sees the text being replaced: by the address on
        // success, and by an empty text on failure further down.
        QORAddressText address = "junk";
        EXPECT_EQ(socket->GetPeerAddress(address), 0);
        EXPECT_STREQ(address, c.seenAs);
    }

    // No IP peer, or none at all: nothing to tell.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QORSockets local(pair[0]);
    QORSockets unconnected;
    for (QORSockets* socket : {&local, &unconnected}) {
        QORAddressText address = "junk";
        EXPECT_EQ(socket->GetPeerAddress(address), -1);
        EXPECT_STREQ(address, "");
    }
    ::close(pair[1]);
}

namespace {

// The peer closes again on return, but a connection that was made stays queued for the listener to
// accept.
bool Reaches(int port, const std::string& host)
{
    RawPeer peer;
    return peer.Connect(port, host.c_str());
}

} // namespace

TEST(QORSocketConnector, DeclareOnListensOnlyWhereItIsTold)
{
    // Empty if the machine has no such address; the checks of that column are then left out.
    const std::string own = OwnNonLoopbackIPv4();
    const bool ipv6 = MachineHasIPv6Loopback();
    struct Case {
        const char* address;
        bool loopbackIPv4;
        bool loopbackIPv6;
        bool own;
    };
    const Case cases[] = {
        {nullptr, true, ipv6, false},
        {"loopback", true, ipv6, false},
        {"localhost", true, ipv6, false},
        {"127.0.0.1", true, false, false},
        {"any", true, ipv6, true},
        {"0.0.0.0", true, ipv6, true},
        {"::", true, ipv6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(null)");
        QORSocketConnector connector(0);
        ASSERT_EQ(connector.DeclareOn(c.address), 0);
        const int port = connector.GetPort();
        ASSERT_GT(port, 0);
        EXPECT_EQ(Reaches(port, "127.0.0.1"), c.loopbackIPv4);
        if (ipv6) {
            EXPECT_EQ(Reaches(port, "::1"), c.loopbackIPv6);
        }
        if (!own.empty()) {
            EXPECT_EQ(Reaches(port, own), c.own) << own;
        }
        // Whichever address the client tried, Accept takes it.
        QORSockets* accepted = nullptr;
        ASSERT_EQ(connector.Accept(&accepted), 0);
        delete accepted;
    }
    QORSocketConnector nowhere(0);
    EXPECT_EQ(nowhere.DeclareOn("192.0.2.1"), -1); // not an address of this machine
    // A failed DeclareOn leaves no listener behind.
    EXPECT_EQ(nowhere.GetListenerCount(), 0);
}

TEST(QORSocketConnector, LoopbackOnAPortTakenOnOneFamilyIsRefused)
{
    if (!MachineHasIPv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    // Someone else holds the port on ::1 alone: its IPv6 clients must not go there.
    int other = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    // The bind used port 0; this reads back the port that the system chose, for the connector to
    // ask for.
    socklen_t length = sizeof address;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    QORSocketConnector connector(ntohs(address.sin6_port));
    // One family out of two is not enough: the whole call fails, and the count of 0 shows that no
    // IPv4 listener stays open.
    EXPECT_EQ(connector.DeclareOn("loopback"), -1);
    EXPECT_EQ(connector.GetListenerCount(), 0);
    ::close(other);
}

TEST(QORSocketConnector, DefaultListenAddressIsLoopbackUnlessTheEnvironmentSaysOtherwise)
{
    ::unsetenv("QORVRListen");
    EXPECT_STREQ(QORDefaultListenAddress(), "loopback");
    ::setenv("QORVRListen", "", 1);
    // A variable that is set but empty counts the same as one that isn't set.
    EXPECT_STREQ(QORDefaultListenAddress(), "loopback");
    ::setenv("QORVRListen", "any", 1);
    EXPECT_STREQ(QORDefaultListenAddress(), "any");
    // The name is matched without regard to case. Null is not every address, which fits DeclareOn,
    // where null means loopback.
    EXPECT_EQ(QORIsEveryAddress("ANY"), 1);
    EXPECT_EQ(QORIsEveryAddress("::1"), 0);
    EXPECT_EQ(QORIsEveryAddress(nullptr), 0);
    ::unsetenv("QORVRListen");
}

// The blocking Accept of a daemon's loop: out of descriptors, it says so,
// leaves the client queued and takes it once a descriptor is free again.
TEST(QORSocketConnector, AcceptWaitsOutARunOutOfDescriptorsAndGoesOn)
{
    // Set up before the shortage, so that it sees the messages about it.
    qorvrtest::TraceCapture capture;
    QORSocketConnector connector(0);
    ASSERT_EQ(connector.Declare(), 0);
    // Made before the descriptors run out; connected after.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    RawPeer peer(client);
    int value = 0;
    std::thread acceptor([&] { value = AcceptAndReadInt(connector); });

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges. A low number also keeps the loop that uses up the descriptors short.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    // Opens files until the system refuses, which leaves no descriptor for the accepting thread.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hogs.push_back(fd);
    // Saved at once, because later calls may overwrite errno.
    const int openError = errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(connector.GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a socket that already exists needs no new descriptor, so the client gets into the
    // queue while Accept can't create its own socket.
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    // If the connection failed, the wait is skipped, as no message could be expected.
    const bool sawShortage = connected && qorvrtest::WaitUntil([&] {
        return capture.CountPrefix("QORSockets", "Out of file descriptors (EMFILE)") == 1;
    });
    // Descriptors and limit are given back before the expectations, so a failure can be reported
    // normally and the acceptor can go on.
    for (int fd : hogs)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(openError, EMFILE);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(sawShortage);
    RawPeer waker; // so that the acceptor ends whatever went wrong above
    if (!connected && waker.Connect(connector.GetPort(), "127.0.0.1"))
        waker.SendInt(7);
    peer.SendInt(7);
    acceptor.join();
    EXPECT_EQ(value, 7);
    // Exactly one message for the shortage and one for its end: the retries in between must not
    // repeat them.
    EXPECT_EQ(capture.CountPrefix("QORSockets", "File descriptors available again"), 1);
}
