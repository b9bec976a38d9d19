// The broker loop's socket calls on Windows: WSAPoll, Winsock's errors, and
// a loopback datagram socket for the wake-up (Windows has no eventfd).
#include "QORBrokerSocketCalls.h"

#include "QORSocketApi.h"

#include <cstdint>
#include <vector>

int QORPollSockets(QORPollEntry* entries, size_t count, int timeoutMs)
{
    // WSAPoll refuses an entry without a socket, so those are left out.
    std::vector<WSAPOLLFD> polled;
    std::vector<size_t> from;
    for (size_t i = 0; i < count; ++i) {
        entries[i].revents = 0;
        if (entries[i].fd < 0 || !entries[i].events)
            continue;
        short events = static_cast<short>(((entries[i].events & kQORPollIn) ? POLLRDNORM : 0) |
                                          ((entries[i].events & kQORPollOut) ? POLLWRNORM : 0));
        polled.push_back({static_cast<SOCKET>(entries[i].fd), events, 0});
        from.push_back(i);
    }
    if (polled.empty()) {
        // Nothing to wait on: WSAPoll would fail at once.
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
    if (ready <= 0)
        return ready == 0 ? 0 : -1;
    for (size_t k = 0; k < polled.size(); ++k) {
        short got = polled[k].revents;
        entries[from[k]].revents = static_cast<short>(((got & (POLLRDNORM | POLLRDBAND)) ? kQORPollIn : 0) |
                                                      ((got & POLLWRNORM) ? kQORPollOut : 0) |
                                                      ((got & POLLERR) ? kQORPollError : 0) |
                                                      ((got & POLLHUP) ? kQORPollHangUp : 0));
    }
    return ready;
}

QORSocketErrorKind QORClassifySocketError(int error)
{
    switch (error) {
    case WSAEWOULDBLOCK:
        // A non-blocking connect on its way says "would block".
        return QORSocketErrorKind::WouldBlock;
    case WSAEINTR:
        return QORSocketErrorKind::Interrupted;
    case WSAEINPROGRESS:
        return QORSocketErrorKind::InProgress;
    case WSAECONNREFUSED:
        return QORSocketErrorKind::Refused;
    case WSAEMFILE:
    case WSAENOBUFS:
        return QORSocketErrorKind::ShortOfDescriptors;
    default:
        return QORSocketErrorKind::Other;
    }
}

int QORLastSocketError()
{
    return ::WSAGetLastError();
}

int QORPendingSocketError(int fd)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return error;
}

void QORSetSocketNonBlocking(int fd)
{
    u_long on = 1;
    ::ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &on);
}

int QOROpenNonBlockingStream(int family)
{
    // WSA_FLAG_NO_HANDLE_INHERIT: the socket stays out of child processes.
    SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    QORSetSocketNonBlocking(static_cast<int>(s));
    return static_cast<int>(s);
}

int QORDuplicateSocket(int fd)
{
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(static_cast<SOCKET>(fd), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    SOCKET s = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void QORCloseSocket(int fd)
{
    ::closesocket(static_cast<SOCKET>(fd));
}

long QORSendSome(int fd, const void* bytes, size_t length)
{
    // Winsock raises no SIGPIPE: nothing to turn off.
    int chunk = length > 1u << 30 ? 1 << 30 : static_cast<int>(length);
    return ::send(static_cast<SOCKET>(fd), static_cast<const char*>(bytes), chunk, 0);
}

long QORReceiveSome(int fd, void* buffer, size_t size)
{
    int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    return ::recv(static_cast<SOCKET>(fd), static_cast<char*>(buffer), chunk, 0);
}

int QORDescriptorLimit()
{
    // Windows sets no per-process limit on sockets.
    return 1000000;
}

int QOROpenWakeUp()
{
    SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    // Bound to a port of its own and connected to it: it hears only itself.
    if (::bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
        ::closesocket(s);
        return -1;
    }
    QORSetSocketNonBlocking(static_cast<int>(s));
    return static_cast<int>(s);
}

void QORSignalWakeUp(int fd)
{
    const char one = 1;
    ::send(static_cast<SOCKET>(fd), &one, 1, 0);
}

void QORDrainWakeUp(int fd)
{
    char byte[64];
    while (::recv(static_cast<SOCKET>(fd), byte, sizeof byte, 0) > 0) {
    }
}

void QORCloseWakeUp(int fd)
{
    if (fd >= 0)
        ::closesocket(static_cast<SOCKET>(fd));
}
