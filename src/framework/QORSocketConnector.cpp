// A listening TCP socket for IPv4 and IPv6 clients.

#include "QORSocketConnector.h"

#include "QORSockets.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kNoIPv6 = -2;

int ListenOn(int fd, const sockaddr* address, socklen_t length, int backlog)
{
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, address, length) != 0 || ::listen(fd, backlog) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A dual-stack listener on [::], -1 when the port is taken, kNoIPv6 when the
// machine cannot do IPv6 (the caller then listens on IPv4 alone). A taken port
// must not fall back: an IPv6-only listener of someone else would keep the
// IPv6 clients.
int ListenDualStack(unsigned short port, int backlog)
{
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kNoIPv6;
    int off = 0;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        ::close(fd);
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
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ListenOn(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, backlog);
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

// Errors of a connection that died while it waited in the queue: the next
// client may still come.
bool IsTransientAcceptError(int error)
{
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
        return true;
    default:
        return false;
    }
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

int QORSocketConnector::Declare(void*)
{
    if (_fd >= 0)
        return 0;
    int fd = ListenDualStack(_port, _backlog);
    if (fd == kNoIPv6)
        fd = ListenIPv4(_port, _backlog);
    if (fd < 0)
        return -1;
    _fd = fd;
    _boundPort = BoundPort(fd);
    return 0;
}

int QORSocketConnector::Accept(QORSockets** socket)
{
    if (!socket)
        return -1;
    *socket = nullptr;
    if (_fd < 0)
        return -1;
    for (;;) {
        int fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            *socket = new QORSockets(fd);
            return 0;
        }
        if (!IsTransientAcceptError(errno))
            return -1;
    }
}

int QORSocketConnector::Close()
{
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    _boundPort = 0;
    return 0;
}
