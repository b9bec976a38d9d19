// The broker loop's socket calls on Linux: poll, eventfd, getrlimit.
#include "QORBrokerSocketCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

int QORPollSockets(QORPollEntry* entries, size_t count, int timeoutMs)
{
    std::vector<pollfd> polled(count);
    for (size_t i = 0; i < count; ++i)
        polled[i] = {entries[i].events ? entries[i].fd : -1, entries[i].events, 0};
    int ready = ::poll(polled.data(), polled.size(), timeoutMs);
    for (size_t i = 0; i < count; ++i)
        entries[i].revents = ready > 0 ? polled[i].revents : 0;
    return ready;
}

QORSocketErrorKind QORClassifySocketError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return QORSocketErrorKind::WouldBlock;
    case EINTR:
        return QORSocketErrorKind::Interrupted;
    case EINPROGRESS:
        return QORSocketErrorKind::InProgress;
    case ECONNREFUSED:
        return QORSocketErrorKind::Refused;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QORSocketErrorKind::ShortOfDescriptors;
    default:
        return QORSocketErrorKind::Other;
    }
}

int QORLastSocketError()
{
    return errno;
}

int QORPendingSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int QOROpenNonBlockingStream(int family)
{
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

void QORSetSocketNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int QORDuplicateSocket(int fd)
{
    return ::dup(fd);
}

void QORCloseSocket(int fd)
{
    ::close(fd);
}

long QORSendSome(int fd, const void* bytes, size_t length)
{
    return static_cast<long>(::send(fd, bytes, length, MSG_NOSIGNAL));
}

long QORReceiveSome(int fd, void* buffer, size_t size)
{
    return static_cast<long>(::recv(fd, buffer, size, 0));
}

int QORDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1000000)
        return 1000000;
    return static_cast<int>(limit.rlim_cur);
}

int QOROpenWakeUp()
{
    return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void QORSignalWakeUp(int fd)
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

void QORDrainWakeUp(int fd)
{
    uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
}

void QORCloseWakeUp(int fd)
{
    if (fd >= 0)
        ::close(fd);
}
