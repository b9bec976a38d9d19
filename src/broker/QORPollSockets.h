#pragma once

#include "QORExport.h"

#include <cstddef>

// A poll over sockets that reads the same on every platform: poll on Linux
// (any descriptor), WSAPoll on Windows (sockets only). The broker's loop and
// the programs wait with it. Descriptors are ints: a Winsock SOCKET of this
// process fits one.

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
QORVR_EXPORT int QORPollSockets(QORPollEntry* entries, size_t count, int timeoutMs);

// A wake-up that other threads set and a loop polls for reading (-1 when
// none could be made): an eventfd on Linux, a loopback datagram socket sent
// to itself on Windows (it has no eventfd).
QORVR_EXPORT int QOROpenWakeUp();
QORVR_EXPORT void QORSignalWakeUp(int fd);
// Clears every signal given so far.
QORVR_EXPORT void QORDrainWakeUp(int fd);
QORVR_EXPORT void QORCloseWakeUp(int fd);
