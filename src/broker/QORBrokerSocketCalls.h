#pragma once

#include <cstddef>

// The socket calls of the broker's loop, where Linux and Windows differ (one
// file of each platform beside this one). Descriptors are ints on both: a
// Winsock SOCKET of this process fits one.

// One entry of a poll, with Linux's flag values on every platform. An fd
// below 0 or no events leaves the entry out (its revents stays 0).
struct QORPollEntry {
    int fd;
    short events;
    short revents;
};
constexpr short kQORPollIn = 0x001;
constexpr short kQORPollOut = 0x004;
constexpr short kQORPollError = 0x008;
constexpr short kQORPollHangUp = 0x010;

// Waits at most timeoutMs (negative: for ever) for an entry to be ready: the
// count of ready entries, 0 after the time-out, -1 when interrupted or failed
// (the caller polls again on its next turn).
int QORPollSockets(QORPollEntry* entries, size_t count, int timeoutMs);

// What a failed socket call means to the loop, from the system's error code.
enum class QORSocketErrorKind { WouldBlock, Interrupted, InProgress, Refused, ShortOfDescriptors, Other };
QORSocketErrorKind QORClassifySocketError(int error);
// The error of the last socket call of this thread (errno, WSAGetLastError).
int QORLastSocketError();
// The pending error of a connecting socket (SO_ERROR): 0 once connected.
int QORPendingSocketError(int fd);

// A TCP socket of that family (AF_INET, AF_INET6) that never blocks and is not
// inherited by child processes, or -1.
int QOROpenNonBlockingStream(int family);
void QORSetSocketNonBlocking(int fd);
// A second descriptor of the same connection, or -1.
int QORDuplicateSocket(int fd);
void QORCloseSocket(int fd);

// One send or recv that never raises a signal: bytes moved, 0 when the peer
// closed (recv), or -1 (QORLastSocketError says why).
long QORSendSome(int fd, const void* bytes, size_t length);
long QORReceiveSome(int fd, void* buffer, size_t size);

// The most descriptors this process may hold at once, or a large number.
int QORDescriptorLimit();

// A wake-up that other threads set and the loop polls for reading: Linux an
// eventfd, Windows a loopback datagram socket sent to itself.
int QOROpenWakeUp();
void QORSignalWakeUp(int fd);
// Clears every signal given so far.
void QORDrainWakeUp(int fd);
void QORCloseWakeUp(int fd);
