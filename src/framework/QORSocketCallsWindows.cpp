// The socket calls of the classes on Windows: Winsock 2, WSAPoll, ioctlsocket.

#include "QORSocketCalls.h"

#include <windows.h>
#include <mstcpip.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Winsock's error of the thread, as the errno value a Linux socket gives for
// the same cause.
int ErrnoFor(int error)
{
    switch (error) {
    case 0:
        return 0;
    case WSAEINTR:
        return EINTR;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    // A blocking call that ran out of its SO_RCVTIMEO/SO_SNDTIMEO: what
    // Linux reports then.
    case WSAETIMEDOUT:
        return EAGAIN;
    case WSAEINPROGRESS:
    case WSAEALREADY:
        return EINPROGRESS;
    case WSAECONNRESET:
    case WSAENETRESET:
        return ECONNRESET;
    case WSAECONNABORTED:
        return ECONNABORTED;
    case WSAESHUTDOWN:
        return EPIPE;
    case WSAENOTCONN:
        return ENOTCONN;
    case WSAECONNREFUSED:
        return ECONNREFUSED;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEMFILE:
        return EMFILE;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAENOTSOCK:
        return ENOTSOCK;
    case WSAEBADF:
        return EBADF;
    case WSAEINVAL:
        return EINVAL;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAEOPNOTSUPP:
        return EOPNOTSUPP;
    case WSAENOPROTOOPT:
        return ENOPROTOOPT;
    case WSAEACCES:
        return EACCES;
    default:
        return EIO;
    }
}

thread_local int lastError = 0;

int Failed()
{
    lastError = ErrnoFor(WSAGetLastError());
    return -1;
}

int FailWith(int error)
{
    lastError = error;
    return -1;
}

SOCKET Handle(int fd)
{
    return static_cast<SOCKET>(static_cast<unsigned int>(fd));
}

int Descriptor(SOCKET socket)
{
    return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

// WSAPoll takes only these requests: asking for POLLERR or POLLHUP fails the call.
short RequestsOf(short events)
{
    return static_cast<short>(events & (POLLRDNORM | POLLRDBAND | POLLWRNORM));
}

// Without MSG_DONTWAIT, a call that must not wait asks first whether the
// socket is ready: 1 when it is, 0 when it is not (the error is EAGAIN).
int ReadyAtOnce(int fd, short events)
{
    WSAPOLLFD wanted{Handle(fd), events, 0};
    const int ready = WSAPoll(&wanted, 1, 0);
    if (ready < 0)
        return Failed();
    if (ready == 0) {
        lastError = EAGAIN;
        return 0;
    }
    return 1;
}

} // namespace

int QORSocketError()
{
    return lastError;
}

// The C library's texts know only the classic errno values; the socket ones
// are worded here as on Linux.
const char* QORSocketErrorText(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return "Connection refused";
    case ETIMEDOUT:
        return "Connection timed out";
    case ECONNRESET:
        return "Connection reset by peer";
    case ECONNABORTED:
        return "Software caused connection abort";
    case EHOSTUNREACH:
        return "No route to host";
    case ENETUNREACH:
        return "Network is unreachable";
    case ENETDOWN:
        return "Network is down";
    case EADDRINUSE:
        return "Address already in use";
    case EADDRNOTAVAIL:
        return "Cannot assign requested address";
    case EAFNOSUPPORT:
        return "Address family not supported by protocol";
    case ENOBUFS:
        return "No buffer space available";
    case ENOTCONN:
        return "Transport endpoint is not connected";
    case ENOTSOCK:
        return "Socket operation on non-socket";
    default:
        return std::strerror(error);
    }
}

int QOROpenSocket(int family, int type, int protocol, bool nonBlocking)
{
    const SOCKET socket = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        return Failed();
    const int fd = Descriptor(socket);
    if (nonBlocking && QORSetSocketBlocking(fd, false) != 0) {
        const int error = lastError;
        closesocket(socket);
        return FailWith(error);
    }
    return fd;
}

int QORCloseSocket(int fd)
{
    return closesocket(Handle(fd)) == 0 ? 0 : Failed();
}

int QORSetSocketBlocking(int fd, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(Handle(fd), FIONBIO, &nonBlocking) == 0 ? 0 : Failed();
}

long QORSend(int fd, const void* bytes, size_t length, bool wait)
{
    if (!wait) {
        const int ready = ReadyAtOnce(fd, POLLWRNORM);
        if (ready <= 0)
            return -1;
    }
    // Winsock never raises a signal; one call takes at most INT_MAX bytes.
    const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int sent = ::send(Handle(fd), static_cast<const char*>(bytes), chunk, 0);
    return sent == SOCKET_ERROR ? Failed() : sent;
}

long QORReceive(int fd, void* bytes, size_t capacity, bool wait)
{
    if (!wait) {
        // Readable also once the peer has closed: recv then gives 0 at once.
        const int ready = ReadyAtOnce(fd, POLLRDNORM);
        if (ready <= 0)
            return -1;
    }
    const int chunk = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
    const int received = ::recv(Handle(fd), static_cast<char*>(bytes), chunk, 0);
    return received == SOCKET_ERROR ? Failed() : received;
}

int QORPollSockets(QORPollEntry* entries, int count, int timeoutMs)
{
    // Entries without a socket or without a request stay out of WSAPoll,
    // which fails the whole call for them.
    std::vector<WSAPOLLFD> wanted;
    std::vector<int> positions;
    wanted.reserve(static_cast<size_t>(count));
    positions.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        entries[i].revents = 0;
        if (entries[i].fd < 0 || RequestsOf(entries[i].events) == 0)
            continue;
        wanted.push_back({Handle(entries[i].fd), RequestsOf(entries[i].events), 0});
        positions.push_back(i);
    }
    if (wanted.empty()) {
        // Nothing to wait for but the time: WSAPoll refuses an empty set.
        if (timeoutMs < 0)
            return FailWith(EINVAL);
        Sleep(static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int ready = WSAPoll(wanted.data(), static_cast<ULONG>(wanted.size()), timeoutMs);
    if (ready == SOCKET_ERROR)
        return Failed();
    for (size_t i = 0; i < wanted.size(); ++i)
        entries[positions[i]].revents = wanted[i].revents;
    return ready;
}

int QORSetSocketOption(int fd, int level, int name, int value)
{
    return ::setsockopt(Handle(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0 ? 0 : Failed();
}

int QORGetSocketName(int fd, bool peer, sockaddr* name, socklen_t* length)
{
    const int result = peer ? ::getpeername(Handle(fd), name, length) : ::getsockname(Handle(fd), name, length);
    return result == 0 ? 0 : Failed();
}

// TCP_MAXRT, which mingw's headers lack.
constexpr int kTcpMaxRetransmitSeconds = 5;

// Winsock takes the idle time and the interval in milliseconds in one
// control call (its probe count is fixed); TCP_MAXRT bounds retransmission in
// whole seconds.
void QORSetSocketKeepAlive(int fd, int idleSeconds, int intervalSeconds, int, unsigned int userTimeoutMs)
{
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
    DWORD returned = 0;
    ::WSAIoctl(Handle(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
    const DWORD maxSeconds = userTimeoutMs < 1000 ? 1 : userTimeoutMs / 1000;
    ::setsockopt(Handle(fd), IPPROTO_TCP, kTcpMaxRetransmitSeconds, reinterpret_cast<const char*>(&maxSeconds), sizeof maxSeconds);
}

int QORSetSocketTimeout(int fd, int option, int milliseconds)
{
    // Winsock takes the bound as a DWORD of milliseconds; 0 is none.
    const DWORD limit = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    return ::setsockopt(Handle(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&limit), sizeof limit) == 0
               ? 0
               : Failed();
}

// select, not WSAPoll, waits for the connect: older Windows' WSAPoll never
// reports a refused one.
int QORConnectSocket(int fd, const sockaddr* address, socklen_t length, int timeoutMs)
{
    if (QORSetSocketBlocking(fd, false) != 0)
        return -1;
    const SOCKET socket = Handle(fd);
    if (::connect(socket, address, length) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return Failed();
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval limit{};
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
        const int ready = ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
        if (ready == SOCKET_ERROR)
            return Failed();
        int error = 0;
        int errorLength = sizeof error;
        if (ready == 0)
            return FailWith(ETIMEDOUT);
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &errorLength) != 0)
            return Failed();
        if (error != 0 || !FD_ISSET(socket, &writable))
            return FailWith(ErrnoFor(error != 0 ? error : WSAECONNREFUSED));
    }
    return QORSetSocketBlocking(fd, true);
}

int QORListenSocket(int fd, const sockaddr* address, socklen_t length, int backlog)
{
    if (::bind(Handle(fd), address, length) != 0 || ::listen(Handle(fd), backlog) != 0)
        return Failed();
    return 0;
}

int QORAcceptSocket(int listener)
{
    // A socket accepted from a non-blocking listener is non-blocking too, and
    // its handle is not inherited when the listener's is not.
    const SOCKET socket = ::accept(Handle(listener), nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return Failed();
    const int fd = Descriptor(socket);
    if (QORSetSocketBlocking(fd, false) != 0) {
        const int error = lastError;
        closesocket(socket);
        return FailWith(error);
    }
    return fd;
}

int QORIsTransientAcceptError(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case ECONNRESET:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
        return 1;
    default:
        return 0;
    }
}

int QORShutdownSocket(int fd, bool both)
{
    return ::shutdown(Handle(fd), both ? SD_BOTH : SD_SEND) == 0 ? 0 : Failed();
}

// Winsock has no socketpair: a listener on 127.0.0.1 takes one connection,
// which must come from the socket just connected to it (a local process
// racing to connect first is turned away).
int QORMakeSocketPair(int pair[2])
{
    pair[0] = pair[1] = -1;
    const int listener = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    sockaddr* raw = reinterpret_cast<sockaddr*>(&address);
    int client = -1;
    int server = -1;
    bool paired = ::bind(Handle(listener), raw, length) == 0 && ::listen(Handle(listener), 1) == 0 &&
                  ::getsockname(Handle(listener), raw, &length) == 0;
    if (paired) {
        client = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
        paired = client >= 0 && ::connect(Handle(client), raw, length) == 0;
    }
    if (paired) {
        sockaddr_in peer{};
        sockaddr_in own{};
        int peerLength = sizeof peer;
        int ownLength = sizeof own;
        const SOCKET accepted = ::accept(Handle(listener), reinterpret_cast<sockaddr*>(&peer), &peerLength);
        server = Descriptor(accepted);
        paired = server >= 0 && ::getsockname(Handle(client), reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
                 peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr;
    }
    if (!paired)
        Failed();
    const int error = lastError;
    closesocket(Handle(listener));
    if (!paired) {
        if (client >= 0)
            closesocket(Handle(client));
        if (server >= 0)
            closesocket(Handle(server));
        return FailWith(error != 0 ? error : EIO);
    }
    // Accepted from a blocking listener: blocking, like its peer.
    SetHandleInformation(reinterpret_cast<HANDLE>(Handle(server)), HANDLE_FLAG_INHERIT, 0);
    QORSetSocketOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
    QORSetSocketOption(server, IPPROTO_TCP, TCP_NODELAY, 1);
    pair[0] = client;
    pair[1] = server;
    return 0;
}

int QOROpenWakeSocket(QORWakeSocket* wake)
{
    int pair[2];
    if (QORMakeSocketPair(pair) != 0)
        return -1;
    // Neither end may block: a wake-up with the pair full is already pending.
    QORSetSocketBlocking(pair[0], false);
    QORSetSocketBlocking(pair[1], false);
    wake->readFd = pair[0];
    wake->writeFd = pair[1];
    return 0;
}

void QORWake(const QORWakeSocket& wake)
{
    if (wake.writeFd < 0)
        return;
    const char one = 1;
    ::send(Handle(wake.writeFd), &one, 1, 0);
}

void QORClearWake(const QORWakeSocket& wake)
{
    char bytes[256];
    while (::recv(Handle(wake.readFd), bytes, sizeof bytes, 0) == static_cast<int>(sizeof bytes)) {
    }
}

void QORCloseWakeSocket(QORWakeSocket* wake)
{
    if (wake->readFd >= 0)
        closesocket(Handle(wake->readFd));
    if (wake->writeFd >= 0)
        closesocket(Handle(wake->writeFd));
    wake->readFd = wake->writeFd = -1;
}
