// A listening TCP socket on every address or on chosen ones, and its accept.

#include "QORSocketConnector.h"

#include "QORNetwork.h"
#include "QORSocketCalls.h"
#include "QORSockets.h"
#include "QORTrace.h"
#include "QORUtilities.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kNoIPv6 = -2;
// A port 0 on several sockets: the first one's free port may be taken on
// another address; a few fresh tries find one free on all.
constexpr int kFreePortTries = 8;

QORTrace& SocketsTrace()
{
    static QORTrace channel("QORSockets", "listening sockets", 0, "STDERR", 1024);
    return channel;
}

bool IsOutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// errno, as the socket calls leave it (on Windows, Winsock's error mapped).
int CloseKeepingError(int fd)
{
    const int error = QORSocketError();
    QORCloseSocket(fd);
    errno = error;
    return -1;
}

int ListenOn(int fd, const sockaddr* address, socklen_t length, int backlog)
{
    return QORListenSocket(fd, address, length, backlog) == 0 ? fd : CloseKeepingError(fd);
}

// A dual-stack listener on [::], -1 when the port is taken, kNoIPv6 when the
// machine cannot do IPv6 (the caller then listens on IPv4 alone). A taken port
// must not fall back: an IPv6-only listener of someone else would keep the
// IPv6 clients.
int ListenDualStack(unsigned short port, int backlog)
{
    int fd = QOROpenSocket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return kNoIPv6;
    // Off explicitly: it is Linux's default, not Windows'.
    if (QORSetSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0) {
        QORCloseSocket(fd);
        return kNoIPv6;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (ListenOn(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, backlog) >= 0)
        return fd;
    return errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT ? kNoIPv6 : -1;
}

int ListenIPv4(unsigned short port, int backlog)
{
    int fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ListenOn(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, backlog);
}

// A listener on one address of either family (IPv6 only for IPv6, so that
// the IPv4 one can be bound beside it): the descriptor, or -1 with errno.
int ListenOnAddress(const sockaddr* address, socklen_t length, int backlog)
{
    int fd = QOROpenSocket(address->sa_family, SOCK_STREAM, 0);
    if (fd < 0) {
        errno = QORSocketError();
        return -1;
    }
    if (address->sa_family == AF_INET6 && QORSetSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1) != 0)
        return CloseKeepingError(fd);
    return ListenOn(fd, address, length, backlog);
}

void SetPortOf(sockaddr_storage* address, unsigned short port)
{
    if (address->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(port);
}

socklen_t LengthOf(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// An address the machine has no such family or address for: skipped, where
// the other addresses of the same name still serve (a loopback without ::1).
bool IsMissingAddress(int error)
{
    return error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
}

// An IPv4 or IPv6 address not yet in the list (and a loopback one when asked).
bool IsWanted(const addrinfo& entry, bool loopbackOnly, const sockaddr_storage* wanted, int count)
{
    if (entry.ai_family != AF_INET && entry.ai_family != AF_INET6)
        return false;
    QORAddressText text;
    if (loopbackOnly && (QORFormatAddress(entry.ai_addr, text) != 0 || !QORIsLoopbackAddress(text)))
        return false;
    for (int i = 0; i < count; ++i)
        if (std::memcmp(&wanted[i], entry.ai_addr, entry.ai_addrlen) == 0)
            return false;
    return true;
}

unsigned short BoundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

} // namespace

QORSocketConnector::QORSocketConnector(int port, int backlog)
    : _port(static_cast<unsigned short>(static_cast<unsigned>(port) & 0xFFFFu)), _backlog(backlog)
{
}

QORSocketConnector::~QORSocketConnector()
{
    Close();
}

// Listening sockets are non-blocking, so that an accept after poll never
// waits for a client that went away in between.
int QORSocketConnector::AddListener(int fd)
{
    if (fd < 0 || _count >= kMaxListeners || QORSetSocketBlocking(fd, false) != 0) {
        if (fd >= 0)
            QORCloseSocket(fd);
        return -1;
    }
    _fds[_count++] = fd;
    if (_boundPort == 0)
        _boundPort = BoundPort(fd);
    return 0;
}

int QORSocketConnector::Declare(void*)
{
    if (_count > 0)
        return 0;
    int fd = ListenDualStack(_port, _backlog);
    if (fd == kNoIPv6)
        fd = ListenIPv4(_port, _backlog);
    return AddListener(fd);
}

int QORSocketConnector::DeclareOn(const char* address)
{
    if (_count > 0)
        return 0;
    if (QORIsEveryAddress(address))
        return Declare(nullptr);
    if (!address || !*address || ::strcasecmp(address, "localhost") == 0 || ::strcasecmp(address, "loopback") == 0)
        return DeclareOnLoopback();
    return DeclareOnResolved(address);
}

// Both families spelled out ("localhost" may name only one), and the
// machine's own name where it is a loopback address too (127.0.1.1 on many
// systems), as peers of this machine reach a server by that name.
int QORSocketConnector::DeclareOnLoopback()
{
    char names[128] = "127.0.0.1\n::1";
    char own[64];
    if (QORGetHostName(own, sizeof own) == 0 && *own) {
        std::strncat(names, "\n", sizeof names - std::strlen(names) - 1);
        std::strncat(names, own, sizeof names - std::strlen(names) - 1);
    }
    return DeclareOnResolved(names, true);
}

namespace {

// The distinct addresses of the text (names or addresses separated by a
// newline), at most kMaxListeners; with loopbackOnly, the loopback ones only.
int CollectAddresses(const char* address, bool loopbackOnly, sockaddr_storage* wanted)
{
    int count = 0;
    char text[256];
    std::snprintf(text, sizeof text, "%s", address);
    for (char* part = text; part && *part && count < QORSocketConnector::kMaxListeners;) {
        char* newline = std::strchr(part, '\n');
        if (newline)
            *newline = '\0';
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        if (::getaddrinfo(part, nullptr, &hints, &found) == 0) {
            for (addrinfo* entry = found; entry && count < QORSocketConnector::kMaxListeners; entry = entry->ai_next)
                if (IsWanted(*entry, loopbackOnly, wanted, count))
                    std::memcpy(&(wanted[count++] = {}), entry->ai_addr, entry->ai_addrlen);
            ::freeaddrinfo(found);
        }
        part = newline ? newline + 1 : nullptr;
    }
    return count;
}

} // namespace

// Binds every address of the text, all on one port: the first address's
// when port 0 was asked (tried afresh when another address has it taken).
int QORSocketConnector::DeclareOnResolved(const char* address, bool loopbackOnly)
{
    sockaddr_storage wanted[kMaxListeners];
    const int wantedCount = CollectAddresses(address, loopbackOnly, wanted);
    for (int attempt = 0; attempt < kFreePortTries; ++attempt) {
        unsigned short port = _port;
        bool taken = false;
        for (int i = 0; i < wantedCount && !taken; ++i) {
            SetPortOf(&wanted[i], port);
            int fd = ListenOnAddress(reinterpret_cast<const sockaddr*>(&wanted[i]), LengthOf(wanted[i]), _backlog);
            if (fd < 0 && IsMissingAddress(errno))
                continue;
            taken = fd < 0 || AddListener(fd) != 0;
            port = _boundPort;
        }
        if (!taken && _count > 0)
            return 0;
        Close();
        if (!taken || _port != 0)
            return -1;
    }
    return -1;
}

int QORSocketConnector::AcceptFrom(int listener, int* fileDescriptor)
{
    for (;;) {
        int fd = QORAcceptSocket(listener);
        if (fd >= 0) {
            NoteDescriptorsBack();
            *fileDescriptor = fd;
            return kAccepted;
        }
        const int error = QORSocketError();
        if (error == EAGAIN || error == EWOULDBLOCK)
            return kNoClient;
        if (IsOutOfDescriptors(error)) {
            NoteOutOfDescriptors(error);
            return kOutOfDescriptors;
        }
        if (!QORIsTransientAcceptError(error))
            return kFailed;
    }
}

int QORSocketConnector::TakeClient(int* fileDescriptor)
{
    if (!fileDescriptor)
        return kFailed;
    *fileDescriptor = -1;
    if (_count == 0)
        return kFailed;
    // Each listener in turn first, so that one family's clients cannot keep
    // the other's waiting.
    for (int i = 0; i < _count; ++i) {
        int listener = _fds[(_nextListener + i) % _count];
        int result = AcceptFrom(listener, fileDescriptor);
        if (result == kNoClient)
            continue;
        _nextListener = (_nextListener + i + 1) % _count;
        return result;
    }
    return kNoClient;
}

int QORSocketConnector::Accept(QORSockets** socket)
{
    if (!socket)
        return -1;
    *socket = nullptr;
    if (_count == 0)
        return -1;
    for (;;) {
        QORPollEntry wanted[kMaxListeners];
        for (int i = 0; i < _count; ++i)
            wanted[i] = {_fds[i], POLLIN, 0};
        if (QORPollSockets(wanted, _count, -1) < 0 && QORSocketError() != EINTR)
            return -1;
        int fd = -1;
        int result = TakeClient(&fd);
        if (result == kAccepted) {
            // QORSockets reads and writes blocking, bounded by its time-out.
            QORSetSocketBlocking(fd, true);
            *socket = new QORSockets(fd);
            return 0;
        }
        if (result == kOutOfDescriptors)
            QORSleep(kOutOfDescriptorsPauseMs);
        else if (result == kFailed)
            return -1;
    }
}

// Once per shortage, not once per try: the queue may stay full for long.
void QORSocketConnector::NoteOutOfDescriptors(int error)
{
    if (_outOfDescriptors)
        return;
    _outOfDescriptors = true;
    char line[160];
    std::snprintf(line, sizeof line, "Out of file descriptors (%s) at port %u: clients wait in the queue, accepting again every %d ms",
                  error == ENFILE ? "ENFILE" : error == EMFILE ? "EMFILE" : std::strerror(error), _boundPort,
                  kOutOfDescriptorsPauseMs);
    SocketsTrace().TraPutLN(line);
}

void QORSocketConnector::NoteDescriptorsBack()
{
    if (!_outOfDescriptors)
        return;
    _outOfDescriptors = false;
    SocketsTrace().TraPutLN("File descriptors available again; accepting at port ", _boundPort);
}

int QORSocketConnector::Close()
{
    for (int i = 0; i < _count; ++i)
        QORCloseSocket(_fds[i]);
    _count = 0;
    _nextListener = 0;
    _boundPort = 0;
    return 0;
}

const char* QORDefaultListenAddress()
{
    const char* value = QORGetEnv("QORVRListen");
    return value && *value ? value : "loopback";
}

int QORIsEveryAddress(const char* address)
{
    if (!address)
        return 0;
    for (const char* every : {"any", "*", "0.0.0.0", "::"})
        if (::strcasecmp(address, every) == 0)
            return 1;
    return 0;
}

const char* QORListenErrorText(int error)
{
    return QORSocketErrorText(error);
}
