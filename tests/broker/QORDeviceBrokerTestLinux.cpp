// The broker's cases that need a Linux socket: a peer with no IP address
// (AF_UNIX; Windows' socket pair is a loopback TCP pair, which has one), and
// a TCP socket connected to itself.
#include "BrokerPeers.h"
#include "QORBrokerSocketCalls.h"
#include "QORSockets.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace brokertest;
using qorvrtest::RawListener;
using qorvrtest::TraceCapture;

namespace {

// A socket connected to the loopback address at the port given (0: its own).
int ConnectedSocket(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fd;
    if (port != 0)
        address.sin_port = htons(static_cast<uint16_t>(port));
    [[maybe_unused]] int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    return fd;
}

} // namespace

// A probe whose connect met itself at a port where nothing listens reached
// no daemon; one that reached a listener did.
TEST(QORBrokerSocketCalls, ASocketConnectedToItselfIsToldFromOneConnectedToAListener)
{
    const int itself = ConnectedSocket(0);
    ASSERT_GE(itself, 0);
    EXPECT_EQ(QORConnectOutcome(itself), 0);
    EXPECT_TRUE(QORIsConnectedToItself(itself));
    ::close(itself);

    RawListener listener;
    const int other = ConnectedSocket(listener.GetPort());
    ASSERT_GE(other, 0);
    EXPECT_EQ(QORConnectOutcome(other), 0);
    EXPECT_FALSE(QORIsConnectedToItself(other));
    ::close(other);
}

TEST(QORDeviceBrokerDeclarer, SenderWithoutAnAddressListsNothing)
{
    // Served one socket at a time as the loop would, from a Unix-domain peer:
    // it has no address a declared host could name.
    TraceCapture capture;
    QORDeviceBroker broker;
    EXPECT_EQ(broker.ServeClient(nullptr), -1);
    auto serve = [&broker](const std::string& request) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return std::string("<no pair>");
        RawPeer client(pair[1]);
        client.Send(request);
        client.ShutdownWrite();
        EXPECT_EQ(broker.ServeClient(new QORSockets(pair[0])), 0);
        return client.ReadUntilClosed().value_or("<timed out>");
    };
    EXPECT_SAME_BYTES(serve(Declaration("d", "localhost", 7701)), WireString("OK"));
    EXPECT_EQ(capture.Count("VRBroker", std::string(kIgnoredPrefix) + "(no address)"), 1);
    EXPECT_SAME_BYTES(serve(WireString("ORVIX")), Enumeration({}));
}
