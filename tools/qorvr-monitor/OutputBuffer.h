#pragma once

// qorvr-monitor's output: a bounded buffer in front of a descriptor made
// non-blocking, so that a reader that is slow or gone never stops the watch.

#include <cstddef>
#include <string>

// Lines go into the buffer whole or not at all: a line that does not fit
// (the reader is behind by the whole capacity) is dropped and counted. A pipe
// or a socket is made non-blocking, and its flags are put back when the
// buffer goes; a terminal or a file is written as it is.
class OutputBuffer {
public:
    static constexpr size_t DefaultCapacity = 4 * 1024 * 1024;

    OutputBuffer(int fd, size_t capacity = DefaultCapacity);
    ~OutputBuffer();
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // 1 when a line of that many bytes fits now.
    bool HasRoom(size_t bytes) const { return _pending.size() - _written + bytes <= _capacity; }
    // Keeps the line, or drops and counts it when it does not fit.
    void Append(const std::string& line);
    void CountDropped() { ++_dropped; }
    // Writes what the descriptor takes now, without waiting. 0, or the errno
    // of a failed write (never EAGAIN).
    int Flush();
    bool Pending() const { return _written < _pending.size(); }
    long long Dropped() const { return _dropped; }
    // The descriptor to poll for room while lines are pending; -1 when it is
    // written blocking (a terminal, a file: nothing stays pending then), or
    // when it cannot be polled (a pipe on Windows, whose poll takes sockets
    // only: see RetryMs).
    int Fd() const { return _savedFlags >= 0 && kPollable ? _fd : -1; }
    // While lines are pending on an output that cannot be polled: how long a
    // wait may last before Flush is tried again; else -1.
    int RetryMs() const { return Pending() && _savedFlags >= 0 && !kPollable ? kRetryMs : -1; }
    // The program's standard output.
    static int StandardOutput();

private:
    // Whether a non-blocking output can be polled for room (Linux), or must
    // be tried again now and then (Windows).
    static const bool kPollable;
    static constexpr int kRetryMs = 10;

    // The platform's part (OutputBufferLinux.cpp, OutputBufferWindows.cpp):
    // makes a descriptor whose reader can stall non-blocking, giving its
    // flags to put back (-1: left as it is); puts them back; one write, as
    // write(2) answers.
    static int MakeNonBlocking(int fd);
    static void PutBack(int fd, int savedFlags);
    static long WriteSome(int fd, const char* bytes, size_t count);

    int _fd;
    int _savedFlags;
    size_t _capacity;
    std::string _pending;
    size_t _written = 0;
    long long _dropped = 0;
};
