#pragma once

#include "QORPollSockets.h"

#include <cstddef>

// The socket calls of the broker's loop, where Linux and Windows differ (one
// file of each platform beside this one). Descriptors are ints on both: a
// Winsock SOCKET of this process fits one.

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
