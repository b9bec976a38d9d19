// The socket calls of the classes on Linux: BSD sockets, poll, fcntl, eventfd.

#include "QORSocketCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The entries are handed to poll as they are.
static_assert(sizeof(QORPollEntry) == sizeof(pollfd));
// The size check alone would accept events and revents swapped, as both are shorts; the offsets
// rule that out.
static_assert(offsetof(QORPollEntry, fd) == offsetof(pollfd, fd));
static_assert(offsetof(QORPollEntry, events) == offsetof(pollfd, events));
static_assert(offsetof(QORPollEntry, revents) == offsetof(pollfd, revents));

namespace {

// 1500 ms become 1 s and 500000 µs. Zero or less leaves the value all zero, which the socket
// time-out options take as no limit.
timeval TimeValFor(int milliseconds)
{
    timeval limit{};
    if (milliseconds > 0) {
        limit.tv_sec = milliseconds / 1000;
        limit.tv_usec = (milliseconds % 1000) * 1000;
    }
    return limit;
}

int FailWith(int error)
{
    errno = error;
    return -1;
}

} // namespace

int QORSocketError()
{
    // Later library calls may overwrite errno, so it has to be read right after the failure.
    return errno;
}

const char* QORSocketErrorText(int error)
{
    return std::strerror(error);
}

int QOROpenSocket(int family, int type, int protocol, bool nonBlocking)
{
    // Passing the flags with the type sets them as the socket is created, leaving no moment in
    // which another thread's fork and exec could inherit it.
    return ::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), protocol);
}

int QORCloseSocket(int fd)
{
    return ::close(fd);
}

int QORSetSocketBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // Changes the one bit and keeps the other status flags just read.
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(fd, F_SETFL, wanted) == 0 ? 0 : -1;
}

long QORSend(int fd, const void* bytes, size_t length, bool wait)
{
    // MSG_DONTWAIT holds for this call only and leaves the descriptor's mode alone. The count may
    // be below length, and the caller then has to send the rest.
    return ::send(fd, bytes, length, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
}

long QORReceive(int fd, void* bytes, size_t capacity, bool wait)
{
    // On a stream socket 0 means that the peer has closed its sending side, unlike -1 for an
    // error.
    return ::recv(fd, bytes, capacity, wait ? 0 : MSG_DONTWAIT);
}

int QORPollSockets(QORPollEntry* entries, int count, int timeoutMs)
{
    return ::poll(reinterpret_cast<pollfd*>(entries), static_cast<nfds_t>(count), timeoutMs);
}

int QORSetSocketOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

int QORGetSocketName(int fd, bool peer, sockaddr* name, socklen_t* length)
{
    return peer ? ::getpeername(fd, name, length) : ::getsockname(fd, name, length);
}

void QORSetSocketKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probes, unsigned int userTimeoutMs)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

int QORSetSocketTimeout(int fd, int option, int milliseconds)
{
    const timeval limit = TimeValFor(milliseconds);
    return ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) == 0 ? 0 : -1;
}

// A non-blocking connect with poll bounds the attempt, as the kernel's own
// retries take minutes.
int QORConnectSocket(int fd, const sockaddr* address, socklen_t length, int timeoutMs)
{
    if (QORSetSocketBlocking(fd, false) != 0)
        return -1;
    if (::connect(fd, address, length) != 0) {
        // A connect interrupted by a signal goes on in the background, so EINTR is waited out just
        // like EINPROGRESS instead of connecting again.
        if (errno != EINPROGRESS && errno != EINTR)
            return -1;
        // The socket turns writable when the attempt ends either way, so readiness alone does not
        // prove success.
        pollfd wanted{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&wanted, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return -1;
        // A poll that times out sets no errno, so the cause is set by hand.
        if (ready == 0)
            return FailWith(ETIMEDOUT);
        // The attempt's own cause (ECONNREFUSED, EHOSTUNREACH, ...) is kept
        // by the socket, not in errno, which still says EINPROGRESS.
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0)
            return -1;
        if (error != 0)
            return FailWith(error);
    }
    return QORSetSocketBlocking(fd, true);
}

int QORListenSocket(int fd, const sockaddr* address, socklen_t length, int backlog)
{
    // Has to come before bind, which is where the option is consulted.
    if (QORSetSocketOption(fd, SOL_SOCKET, SO_REUSEADDR, 1) != 0)
        return -1;
    return ::bind(fd, address, length) == 0 && ::listen(fd, backlog) == 0 ? 0 : -1;
}

int QORAcceptSocket(int listener)
{
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so both
    // flags are asked for here.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

int QORIsTransientAcceptError(int error)
{
    // Linux accept also reports network errors already pending on the new connection, hence the
    // network codes here. Running out of descriptors (EMFILE) falls to the default: the client
    // stays queued, and an immediate retry would fail again.
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return 1;
    default:
        return 0;
    }
}

int QORShutdownSocket(int fd, bool both)
{
    // The descriptor stays open after either form and still needs QORCloseSocket.
    return ::shutdown(fd, both ? SHUT_RDWR : SHUT_WR);
}

int QORMakeSocketPair(int pair[2])
{
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0 ? 0 : -1;
}

int QOROpenWakeSocket(QORWakeSocket* wake)
{
    // The counter starts at 0, which is not readable. Non-blocking mode lets QORClearWake return
    // at once when no wake is pending.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // One descriptor serves both ends; after a failure both are -1, which QORWake ignores.
    wake->readFd = wake->writeFd = fd;
    return fd >= 0 ? 0 : -1;
}

void QORWake(const QORWakeSocket& wake)
{
    if (wake.writeFd < 0)
        return;
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, which leaves it readable anyway.
    [[maybe_unused]] ssize_t written = ::write(wake.writeFd, &one, sizeof one);
}

void QORClearWake(const QORWakeSocket& wake)
{
    std::uint64_t count = 0;
    // One read returns the whole counter and resets it to 0, so three wakes in a row are cleared
    // together.
    [[maybe_unused]] ssize_t got = ::read(wake.readFd, &count, sizeof count);
}

void QORCloseWakeSocket(QORWakeSocket* wake)
{
    if (wake->readFd >= 0)
        ::close(wake->readFd);
    // Both fields name the same descriptor, so it is closed once; resetting them makes a second
    // call do nothing.
    wake->readFd = wake->writeFd = -1;
}
