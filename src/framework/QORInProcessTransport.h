#pragma once

// The other end of a QORSockets that lives in the same process: the bytes a
// socket would send go to Send, the bytes it would read come from Receive,
// with no descriptor and no system call on the way. The layer that serves
// the other end implements it (a daemon's hub serves its driver so); the
// socket owns none of it.
#include <cstddef>

class QORInProcessTransport {
public:
    // What Receive hands back when nothing came within its wait.
    static constexpr long kNothingYet = -1;

    virtual ~QORInProcessTransport() = default;

    // Takes count bytes from this end. False when the other end takes no more
    // (the writes fail as on a connection the peer closed).
    virtual bool Send(const unsigned char* bytes, size_t count) = 0;
    // Moves up to capacity bytes to buffer, waiting at most waitMs for the
    // first (0: not at all, negative: without bound): how many, 0 once the
    // other end has ended this end's reads, or kNothingYet.
    virtual long Receive(unsigned char* buffer, size_t capacity, int waitMs) = 0;
    // This end writes no more: the other end sees the end of the session.
    virtual void EndWrites() = 0;
};
