#pragma once

// Library-internal: the socket calls whose form differs between Linux and
// Windows, one seam for every class that talks TCP (QORSocketCallsLinux.cpp,
// QORSocketCallsWindows.cpp). A socket is an int on both platforms: Winsock's
// SOCKET values fit in one, and INVALID_SOCKET becomes -1. A failed call
// gives -1 and leaves its cause for QORSocketError as an errno value, so the
// classes test the same names (EINTR, EAGAIN, ECONNRESET, ...) everywhere.

#include "QORSocketApi.h"

#include <cstddef>

// The error of the last failed socket call of this thread, as errno names it.
// A receive or send that ran out of its SO_RCVTIMEO/SO_SNDTIMEO bound gives
// EAGAIN on both platforms.
int QORSocketError();
// The text of such an error as Linux words it ("Connection refused"), for a
// trace: the same line on both platforms.
const char* QORSocketErrorText(int error);

// A new socket, never inherited by a child process; non-blocking when asked.
int QOROpenSocket(int family, int type, int protocol, bool nonBlocking = false);
int QORCloseSocket(int fd);
// 0, or -1.
int QORSetSocketBlocking(int fd, bool blocking);

// One send or recv: the count, or -1. Without waiting (wait false) it takes
// or gives only what the socket can at once and fails with EAGAIN otherwise.
// A send never raises SIGPIPE: a peer gone is EPIPE or ECONNRESET.
long QORSend(int fd, const void* bytes, size_t length, bool wait = true);
long QORReceive(int fd, void* bytes, size_t capacity, bool wait = true);

// The descriptors and events of one poll: POLLIN, POLLOUT in, POLLIN,
// POLLOUT, POLLHUP, POLLERR, POLLNVAL out. An entry with a negative fd is
// skipped (revents 0); one without events reports only an error or a
// hang-up on Linux, nothing on Windows (WSAPoll refuses it). The count of ready entries, 0 at the time-out
// (negative: none), -1 on an error (EINTR included).
struct QORPollEntry {
    int fd;
    short events;
    short revents;
};
int QORPollSockets(QORPollEntry* entries, int count, int timeoutMs);

// An integer option (SO_REUSEADDR, TCP_NODELAY, IPV6_V6ONLY, ...). 0, or -1.
int QORSetSocketOption(int fd, int level, int name, int value);
// The address of the socket's peer (peer true) or its own: 0, or -1.
int QORGetSocketName(int fd, bool peer, sockaddr* name, socklen_t* length);
// TCP keep-alive probes after idleSeconds without traffic, every
// intervalSeconds, the connection failed after probes unanswered ones; and
// unacknowledged data fails it after userTimeoutMs. Best effort: a system
// without one of the knobs keeps its own value.
void QORSetSocketKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probes, unsigned int userTimeoutMs);
// The kernel's bound on every blocking recv (SO_RCVTIMEO) or send
// (SO_SNDTIMEO); milliseconds <= 0 is none. 0, or -1.
int QORSetSocketTimeout(int fd, int option, int milliseconds);

// Connects a new socket to the address within timeoutMs (negative: the
// system's own limit) and leaves it blocking: 0, or -1, the cause of the
// failed attempt left for QORSocketError (ETIMEDOUT when the time ran out).
int QORConnectSocket(int fd, const sockaddr* address, socklen_t length, int timeoutMs);
// Binds the socket to the address and listens: 0, or -1. A port that only
// connections on their way out still hold is bound again (SO_REUSEADDR on
// Linux; Windows does that by default, and its SO_REUSEADDR would let a
// second listener take a port in use).
int QORListenSocket(int fd, const sockaddr* address, socklen_t length, int backlog);
// One client taken from a listener: its socket (non-blocking, not
// inherited), or -1 (EAGAIN when none is queued).
int QORAcceptSocket(int listener);
// 1 for an accept error of one queued client that died, where the next one
// may still come; 0 when the listener itself is in trouble.
int QORIsTransientAcceptError(int error);
// Shuts down the write side (both false) or both sides. 0, or -1.
int QORShutdownSocket(int fd, bool both = false);

// Two connected stream sockets, blocking, not inherited: an AF_UNIX pair on
// Linux, a loopback TCP pair on Windows (checked to be each other's peer).
// 0, or -1.
int QORMakeSocketPair(int pair[2]);

// A descriptor that turns readable when woken until it is cleared, for a
// thread that sleeps in a poll: an eventfd on Linux, the read end of a
// socket pair on Windows. Wake is safe from any thread; Clear belongs to the
// polling one.
struct QORWakeSocket {
    int readFd = -1;
    int writeFd = -1;
};
int QOROpenWakeSocket(QORWakeSocket* wake);
void QORWake(const QORWakeSocket& wake);
void QORClearWake(const QORWakeSocket& wake);
void QORCloseWakeSocket(QORWakeSocket* wake);
