#pragma once

#include "QORExport.h"
#include "QORNetwork.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QORInProcessTransport;

// A TCP stream that carries typed tokens. Every token is one type byte and its
// payload, big-endian:
//   string  'S', u32 length n, n bytes of text (no NUL; n <= 65535)
//   int     'I', 4 bytes two's complement
//   double  'D', 8 bytes IEEE-754 binary64
// Writes are buffered and go out before any read or Wait, at Close, and when
// the buffer passes 64 KiB, so one record is normally one send. Reads take
// whole chunks of the connection into an internal buffer and parse from it.
//
// Any broken read (wrong type byte, over-long string, peer gone mid-token,
// read error, no byte within the I/O time-out) or failed write puts the stream
// into a failed state: that read and every later one yields "", 0 or 0.0, and
// writes are dropped. A socket is used by one thread at a time.
//
// A socket may instead carry its tokens to an end in the same process
// (AdoptTransport): the same reads, writes, waits and failures, without a
// descriptor.
class QORVR_EXPORT QORSockets {
public:
    // Results of Wait (and of Receive once the connection is over).
    static constexpr int kReady = 0;
    static constexpr int kTimedOut = 16395;
    static constexpr int kPeerClosed = 4099;
    static constexpr int kError = 12290;

    static constexpr size_t kMaxStringLength = 65535;

    // Adopts a connected socket's descriptor, or none (-1) until Connect.
    QORSockets(int fileDescriptor = -1, void* = nullptr);
    ~QORSockets();
    QORSockets(const QORSockets&) = delete;
    QORSockets& operator=(const QORSockets&) = delete;

    // Closes what the socket had and carries its tokens to that in-process end
    // (not owned; it must outlive the socket or its next Close) from now on.
    // Close ends the socket's writes there and lets it go.
    void AdoptTransport(QORInProcessTransport* transport);

    // 1 is the only protocol (TCP); 0 when accepted, -1 otherwise.
    int SetProtocol(int protocol);
    // 0 turns on TCP_NODELAY (now, or at Connect when not yet connected).
    int SetOptions(int options);

    // Connects to the low 16 bits of port on host (null or "" is "localhost"),
    // trying every address the name resolves to; the whole attempt ends after
    // the I/O time-out. 0 when connected, -1 otherwise.
    [[nodiscard]] int Connect(int port, const char* host);

    // Waits at most that long (negative: for ever) for a byte to read.
    // kReady, kTimedOut, kPeerClosed or kError.
    [[nodiscard]] int Wait(int milliseconds);

    // Hands over whatever bytes come next, buffered ones first. 0 while the
    // connection lives (count > 0); otherwise, with count 0, kPeerClosed once
    // the peer has closed, or kError (also when nothing came for the I/O
    // time-out, so a silent peer cannot hold a drain loop).
    [[nodiscard]] int Receive(char* buffer, int size, int* count);

    // Reading without blocking, for a reader that parses tokens itself (a
    // main loop's): one recv that waits at most waitMs (0: not at all),
    // appended to the read buffer behind the bytes not yet taken. kReady when
    // bytes came (*filled, when given, says whether they filled the buffer,
    // so more may be waiting), kTimedOut when none were there (or the buffer
    // is full), else the stream's failure (kPeerClosed once the peer has
    // closed). Pending writes go out first.
    int ReceiveAvailable(int waitMs = 0, bool* filled = nullptr);
    // The bytes read and not yet taken, and taking count of them.
    const unsigned char* PeekBuffered(size_t* count) const;
    void ConsumeBuffered(size_t count);
    // Sends what is buffered and shuts the write side down: the peer reads
    // end of stream while this side can still read its answer. 0, or -1.
    int ShutdownWrite();

    // Reads and drops what the peer still sends until it closes, the stream
    // fails, keepGoing (when given) answers false, or the I/O time-out has
    // passed in all: a peer that keeps writing cannot hold its reader. 0 when
    // the peer closed, -1 otherwise.
    int DrainUntilClosed(const std::function<bool()>& keepGoing = {});

    QORSockets& operator<<(const char* text);
    QORSockets& operator<<(int value);
    QORSockets& operator<<(double value);

    template <size_t N>
    QORSockets& operator>>(char (&buffer)[N])
    {
        ReadString(buffer, N);
        return *this;
    }
    QORSockets& operator>>(int& value);
    QORSockets& operator>>(double& value);

    // Reads one string token into buffer, always NUL-terminated when size > 0.
    // Text beyond size-1 bytes is read and dropped. 0 when read whole, 1 when
    // truncated, -1 when the stream has failed (buffer then holds "").
    int ReadString(char* buffer, size_t size);

    // Sends the buffered writes. 0 on success, -1 when the stream has failed.
    int Flush();
    // Sends what is buffered (unless failed) and closes. 0, or -1 when the
    // pending writes could not be sent.
    int Close();
    int HasFailed() const { return _failed ? 1 : 0; }
    // The system's cause (errno) of the failure that put the stream into its
    // failed state, for a trace; 0 when the stream failed on its own account
    // (a broken token, the peer closing, no descriptor) or has not failed.
    // After a failed Connect, the cause of the attempt (ECONNREFUSED,
    // ETIMEDOUT, ...; 0 when the host's name did not resolve).
    int GetFailErrno() const { return _failErrno; }
    // That cause as the system words it ("Connection refused"), "" when none.
    const char* GetFailText() const;
    int GetFileDescriptor() const { return _fd; }
    // The address of the connected peer as numeric text (see QORNetwork.h):
    // 0, or -1 when not connected or not an IP connection (address is "").
    int GetPeerAddress(QORAddressText address) const;
    // The same for this end of the connection: the address the peer sees as
    // the sender.
    int GetLocalAddress(QORAddressText address) const;

    // The I/O time-out of every socket in the process, in milliseconds: a
    // blocking read or write that makes no progress for that long fails the
    // stream, and Connect gives up after it. Starts as the environment
    // variable QORVRIOTimeout, else 10000; 0 or less means no time-out.
    static void SetIOTimeout(int milliseconds);
    static int GetIOTimeout();
    // Makes a peer that went silent without closing (a cut link, a machine
    // switched off) fail the connection within about the I/O time-out: the
    // system's keep-alive probes, and a bound on unacknowledged data
    // (TCP_USER_TIMEOUT). Nothing on the wire changes for the peer. Every
    // Connect does it; servers call it on the sockets they accept.
    static void WatchPeerLiveness(int fileDescriptor);

private:
    void Adopt(int fileDescriptor);
    void ApplyIOTimeout();
    void ApplySendTimeout();
    // The kernel's bound on the next blocking recv; milliseconds <= 0: none.
    void ApplyReceiveTimeout(int milliseconds);
    int ReceiveIntoBuffer(bool wait);
    // The same from the in-process end, waiting at most waitMs, appended
    // behind the bytes not yet taken (filled: they filled the buffer).
    int ReceiveFromTransport(int waitMs, bool* filled);
    void EndTransportWrites();
    static constexpr int kInterrupted = -1; // never handed out
    void Fail(int code, int systemError = 0);
    void FailOnSystemError(int error);

    void Append(const unsigned char* bytes, size_t length);
    void FlushWhenFull();
    // Sends pending writes before a read; false when the stream has failed.
    bool PrepareRead();
    // One recv of at most capacity bytes; > 0, or 0 once the stream failed.
    size_t ReceiveSome(unsigned char* destination, size_t capacity);
    // Makes at least count bytes (<= the buffer's size) available to parse.
    bool Fill(size_t count);
    bool ReadFixed(unsigned char type, unsigned char* payload, size_t length);

    int _fd = -1;
    QORInProcessTransport* _transport = nullptr;
    bool _transportWritesEnded = false;
    bool _noDelay = false;
    bool _failed = false;
    int _failCode = kError;
    int _failErrno = 0;
    static constexpr int kTimeoutNotApplied = INT32_MIN;
    int _appliedTimeout = kTimeoutNotApplied; // the send side
    // Wait bounds its recv by its own time, so the receive side may differ.
    int _appliedReceiveTimeout = kTimeoutNotApplied;

    std::vector<unsigned char> _out;
    std::unique_ptr<unsigned char[]> _in;
    size_t _inBegin = 0;
    size_t _inEnd = 0;
};
