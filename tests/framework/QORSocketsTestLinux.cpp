// Bytes left queued stay in the system's receive queue on Linux (so that
// TCP acknowledges them only once they are taken); Windows takes them at once.
#include "QORSocketCalls.h"
#include "QORSockets.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

namespace {

int QueuedInTheSystem(int fd)
{
    int queued = -1;
    return ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

} // namespace

TEST(QORSockets, BytesLeftQueuedStayInTheSystemsQueueUntilTaken)
{
    qorvrtest::RawListener listener;
    QORSockets socket;
    ASSERT_EQ(socket.Connect(listener.GetPort(), "localhost"), 0);
    qorvrtest::RawPeer peer = listener.Accept();
    ASSERT_TRUE(peer.IsOpen());
    const std::string record = qorvrtest::WireInt(7) + qorvrtest::WireDouble(0.5);
    peer.Send(record);
    QORPollEntry entry{socket.GetFileDescriptor(), POLLIN, 0};
    ASSERT_EQ(QORPollSockets(&entry, 1, 30000), 1);

    ASSERT_EQ(socket.ReceiveAvailableLeavingQueued(), QORSockets::kReady);
    EXPECT_EQ(QueuedInTheSystem(socket.GetFileDescriptor()), static_cast<int>(record.size()));
    int value = 0;
    socket >> value;
    EXPECT_EQ(value, 7);
    EXPECT_EQ(QueuedInTheSystem(socket.GetFileDescriptor()), static_cast<int>(record.size()))
        << "parsing does not take them";

    EXPECT_EQ(socket.TakeQueuedReads(), QORSockets::kReady);
    EXPECT_EQ(QueuedInTheSystem(socket.GetFileDescriptor()), 0);
    double half = 0.0;
    socket >> half;
    EXPECT_EQ(half, 0.5);
    EXPECT_EQ(socket.HasFailed(), 0);
}
