// The broker's cases that need a Linux socket: a peer with no IP address
// (AF_UNIX; Windows' socket pair is a loopback TCP pair, which has one).
#include "BrokerPeers.h"
#include "QORSockets.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

using namespace brokertest;
using qorvrtest::TraceCapture;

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
