// The connector's tests that need Linux itself: a peer that is no IP peer
// (AF_UNIX), running out of descriptors (RLIMIT_NOFILE), the interfaces.
#include "QORSocketConnector.h"
#include "QORNetwork.h"
#include "QORSocketConnectorTestPlatform.h"
#include "QORSockets.h"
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
#include <thread>
#include <vector>

using connectortest::AcceptAndReadInt;
using qorvrtest::RawPeer;

TEST(QORSocketConnector, ASocketWithoutAnIPPeerHasNoPeerAddress)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    QORSockets local(pair[0]);
    QORAddressText address = "junk";
    EXPECT_EQ(local.GetPeerAddress(address), -1);
    EXPECT_STREQ(address, "");
    ::close(pair[1]);
}

// The blocking Accept of a daemon's loop: out of descriptors, it says so,
// leaves the client queued and takes it once a descriptor is free again.
TEST(QORSocketConnector, AcceptWaitsOutARunOutOfDescriptorsAndGoesOn)
{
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
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> hogs;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hogs.push_back(fd);
    const int openError = errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(connector.GetPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const bool sawShortage = connected && qorvrtest::WaitUntil([&] {
        return capture.CountPrefix("QORSockets", "Out of file descriptors (EMFILE)") == 1;
    });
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
    EXPECT_EQ(capture.CountPrefix("QORSockets", "File descriptors available again"), 1);
}
