#pragma once

#include "QORExport.h"

#include <cstddef>

// Waiting for sockets the same way on every platform, for the programs'
// own loops (the library's are inside it): poll on Linux (any descriptor),
// WSAPoll on Windows (sockets only). Descriptors are ints: a Winsock SOCKET
// of this process fits one.

// One entry of a wait. An fd below 0 leaves the entry out (revents 0).
struct QORWaitEntry {
    int fd;
    short events;
    short revents;
};
constexpr short kQORWaitReadable = 0x1;
constexpr short kQORWaitWritable = 0x4;
constexpr short kQORWaitError = 0x8;
constexpr short kQORWaitHangUp = 0x10;

// Waits at most timeoutMs (negative: for ever) for an entry to be ready: the
// count of ready entries, 0 after the time-out, -1 when interrupted or
// failed (errno: EINTR for a signal).
QORVR_EXPORT int QORWaitForSockets(QORWaitEntry* entries, size_t count, int timeoutMs);

// A descriptor other threads wake and a loop waits on for reading: an
// eventfd on Linux, one end of a loopback socket pair on Windows.
class QORVR_EXPORT QORWakeUp {
public:
    QORWakeUp();
    ~QORWakeUp();
    QORWakeUp(const QORWakeUp&) = delete;
    QORWakeUp& operator=(const QORWakeUp&) = delete;

    bool IsOpen() const { return _readFd >= 0; }
    // Readable from a Wake until the next Clear.
    int Fd() const { return _readFd; }
    // Safe from any thread.
    void Wake() const;
    void Clear() const;

private:
    int _readFd = -1;
    int _writeFd = -1;
};
