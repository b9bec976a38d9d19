// A TCP stream of typed tokens: buffered writes, bounded reads, the failed state, Wait.

#include "QORSockets.h"

#include "QORInProcessTransport.h"
#include "QORSocketCalls.h"
#include "QORUtilities.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultIOTimeout = 10000;
// Enough for many records per recv; strings longer than this are streamed.
constexpr size_t kReadBufferSize = 16384;
// Compared after a token has been appended, so the buffer can pass it: up to 65535 bytes waiting
// plus a longest string token of 65540 gives 131075.
constexpr size_t kFlushThreshold = 65536;
constexpr size_t kInitialWriteCapacity = 4096;

constexpr unsigned char kStringType = 'S';
constexpr unsigned char kIntType = 'I';
constexpr unsigned char kDoubleType = 'D';

// The whole text must be one decimal number in int range, so "10s" or blanks alone give the
// default. "-5" is accepted and, like 0, means no time-out.
int IOTimeoutFromEnvironment()
{
    const char* text = QORGetEnv("QORVRIOTimeout");
    if (!text || !*text)
        return kDefaultIOTimeout;
    char* end = nullptr;
    // strtol sets errno on overflow but leaves it alone on success, so a stale value would make a
    // good number look bad.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > INT_MAX || value < INT_MIN)
        return kDefaultIOTimeout;
    return static_cast<int>(value);
}

std::atomic<int>& IOTimeout()
{
    // The environment is read once, at the first use by any thread. Changing the variable later
    // has no effect, and a first call to SetIOTimeout still reads it before storing over it.
    static std::atomic<int> timeout{IOTimeoutFromEnvironment()};
    return timeout;
}

void PutBigEndian32(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

uint32_t GetBigEndian32(const unsigned char* in)
{
    // Each byte is widened to uint32_t before its shift: a plain unsigned char promotes to int,
    // where 0x80 << 24 does not fit.
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

bool IsPeerGone(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

// Milliseconds left until the deadline, for poll (-1: no deadline).
int RemainingMilliseconds(long long deadlineMs)
{
    if (deadlineMs < 0)
        return -1;
    // Clamped at 0 because a negative result would mean waiting without end. The cast fits, since
    // deadlines are built from int time-outs.
    long long leftMs = deadlineMs - QORGetCurrentMilliseconds();
    return leftMs > 0 ? static_cast<int>(leftMs) : 0;
}

// A negative time gives -1, the mark for no deadline, while 0 gives one that has already run out.
// Callers for whom 0 means "no time-out" must turn it into -1 first.
long long DeadlineAfter(int milliseconds)
{
    return milliseconds < 0 ? -1 : QORGetCurrentMilliseconds() + milliseconds;
}

// A blocking connected socket to one address, or -1 with the cause in *error.
int ConnectOneAddress(const addrinfo& address, long long deadlineMs, int* error)
{
    int fd = QOROpenSocket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (fd < 0) {
        *error = QORSocketError();
        return -1;
    }
    if (QORConnectSocket(fd, address.ai_addr, static_cast<socklen_t>(address.ai_addrlen),
                         RemainingMilliseconds(deadlineMs)) != 0) {
        *error = QORSocketError();
        // The cause has been read by now, because closing the socket could replace the system's
        // error.
        QORCloseSocket(fd);
        return -1;
    }
    QORSockets::WatchPeerLiveness(fd);
    return fd;
}

} // namespace

// A descriptor passed in belongs to this object from here on: Close, and so the destructor, closes
// it. The second argument is ignored.
QORSockets::QORSockets(int fileDescriptor, void*)
{
    if (fileDescriptor >= 0)
        Adopt(fileDescriptor);
}

QORSockets::~QORSockets()
{
    // Sends pending writes but has nowhere to report a failure. A caller that must know calls
    // Flush or Close itself first.
    Close();
}

void QORSockets::AdoptTransport(QORInProcessTransport* transport)
{
    // Pending tokens go to the old connection before the new end is set. Together with the Close
    // in Connect, this keeps at most one of _fd and _transport in use.
    Close();
    _transport = transport;
    _transportWritesEnded = false;
    _failed = false;
    _failCode = kError;
    _failErrno = 0;
}

void QORSockets::EndTransportWrites()
{
    // ShutdownWrite and a later Close both come through here. The flag lets EndWrites run once per
    // transport, and makes a later Flush with data fail.
    if (_transport && !_transportWritesEnded)
        _transport->EndWrites();
    _transportWritesEnded = true;
}

void QORSockets::SetIOTimeout(int milliseconds)
{
    // Open streams take the new value at their next send or receive, when they compare it with the
    // bound last applied. Relaxed order is enough, as no other data depends on this number.
    IOTimeout().store(milliseconds, std::memory_order_relaxed);
}

int QORSockets::GetIOTimeout()
{
    return IOTimeout().load(std::memory_order_relaxed);
}

// A stream may be idle for as long as its peer likes (a daemon between
// records), so reads alone cannot tell a silent peer from a lost one.
void QORSockets::WatchPeerLiveness(int fileDescriptor)
{
    const int timeoutMs = GetIOTimeout();
    if (fileDescriptor < 0 || timeoutMs <= 0)
        return;
    // Keep-alive times are whole seconds, so short time-outs are raised to 1. With 10000 ms the
    // idle time is 5 s and the interval 2 s; two unanswered probes end at about 5 + 2 * 2 = 9 s,
    // just inside the time-out.
    const int idleSeconds = std::max(1, timeoutMs / 2000);
    const int intervalSeconds = std::max(1, timeoutMs / 4000);
    const int probes = 2;
    const unsigned int userTimeoutMs = static_cast<unsigned int>(timeoutMs);
    QORSetSocketKeepAlive(fileDescriptor, idleSeconds, intervalSeconds, probes, userTimeoutMs);
}

int QORSockets::SetProtocol(int protocol)
{
    return protocol == 1 ? 0 : -1;
}

int QORSockets::SetOptions(int options)
{
    if (options != 0)
        return -1;
    // Remembered before the descriptor is checked, so that Adopt can apply it to this and every
    // later connection of the object.
    _noDelay = true;
    if (_fd < 0)
        return 0;
    return QORSetSocketOption(_fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

// Does not close a descriptor already held, so callers must have none: the constructor starts
// without one and Connect closes first.
void QORSockets::Adopt(int fileDescriptor)
{
    _fd = fileDescriptor;
    _failed = false;
    _failCode = kError;
    _failErrno = 0;
    // The bounds belong to a descriptor, not to this object. Without the reset, an equal time-out
    // left from the last connection would count as applied and the new socket would have none.
    _appliedTimeout = kTimeoutNotApplied;
    _appliedReceiveTimeout = kTimeoutNotApplied;
    _out.clear();
    _inBegin = _inEnd = 0;
    ApplyIOTimeout();
    if (_noDelay)
        SetOptions(0);
}

// The kernel enforces the time-out on every blocking recv and send, so a read
// costs one system call whether or not it has to wait.
void QORSockets::ApplyIOTimeout()
{
    ApplySendTimeout();
    ApplyReceiveTimeout(GetIOTimeout());
}

void QORSockets::ApplySendTimeout()
{
    int timeoutMs = GetIOTimeout();
    // The last value set is kept so that a flush costs no extra system call unless the time-out
    // has changed.
    if (timeoutMs == _appliedTimeout || _fd < 0)
        return;
    QORSetSocketTimeout(_fd, SO_SNDTIMEO, timeoutMs);
    _appliedTimeout = timeoutMs;
}

void QORSockets::ApplyReceiveTimeout(int milliseconds)
{
    // All values that mean "no bound" become 0, which is how SO_RCVTIMEO expresses it. This also
    // keeps the argument from ever equalling kTimeoutNotApplied, so the first call after Adopt
    // reaches the system.
    if (milliseconds <= 0)
        milliseconds = 0;
    if (milliseconds == _appliedReceiveTimeout || _fd < 0)
        return;
    QORSetSocketTimeout(_fd, SO_RCVTIMEO, milliseconds);
    _appliedReceiveTimeout = milliseconds;
}

void QORSockets::Fail(int code, int systemError)
{
    // The first failure keeps its code and errno; later ones are mostly its consequences and would
    // hide the cause.
    if (!_failed) {
        _failCode = code;
        _failErrno = systemError;
    }
    _failed = true;
    // Both buffers are dropped, so nothing half sent goes out later and no leftover bytes are
    // parsed as a token.
    _out.clear();
    _inBegin = _inEnd = 0;
}

void QORSockets::FailOnSystemError(int error)
{
    // A reset or broken pipe is reported as the peer having closed, yet its errno is kept, unlike
    // an orderly end of stream, which leaves 0.
    Fail(IsPeerGone(error) ? kPeerClosed : kError, error);
}

const char* QORSockets::GetFailText() const
{
    return _failErrno != 0 ? QORSocketErrorText(_failErrno) : "";
}

int QORSockets::Connect(int port, const char* host)
{
    Close();
    _failed = false;
    _failCode = kError;
    _failErrno = 0;
    if (!host || !*host)
        host = "localhost";
    char service[8];
    // The mask keeps the low 16 bits: 65616 becomes "80" and -1 becomes "65535". Five digits and
    // the NUL fit the array.
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port) & 0xFFFFu);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host, service, &hints, &addresses) != 0)
        return -1;

    int timeoutMs = GetIOTimeout();
    // A time-out of 0 or less becomes -1 here, since DeadlineAfter(0) would expire at once.
    long long deadlineMs = DeadlineAfter(timeoutMs > 0 ? timeoutMs : -1);
    int fd = -1;
    int error = 0;
    for (addrinfo* address = addresses; address && fd < 0; address = address->ai_next) {
        // All addresses share one deadline: if the first uses 7 of 10 seconds, the second has 3.
        // The loop stops at the first success or when no time is left.
        fd = ConnectOneAddress(*address, deadlineMs, &error);
        if (fd < 0 && deadlineMs >= 0 && RemainingMilliseconds(deadlineMs) == 0)
            break;
    }
    ::freeaddrinfo(addresses);
    if (fd < 0) {
        // The last address's cause: with one address, the only one.
        _failErrno = error;
        return -1;
    }
    // Adopt also sets the fresh time-out bounds and TCP_NODELAY if it was asked for earlier.
    Adopt(fd);
    return 0;
}

namespace {

int FormatSocketName(int fd, bool peer, QORAddressText address)
{
    // Set first, so that the early returns below leave the caller an empty string rather than
    // stale text.
    address[0] = '\0';
    if (fd < 0)
        return -1;
    sockaddr_storage name{};
    socklen_t length = sizeof name;
    if (QORGetSocketName(fd, peer, reinterpret_cast<sockaddr*>(&name), &length) != 0)
        return -1;
    return QORFormatAddress(reinterpret_cast<const sockaddr*>(&name), address);
}

} // namespace

int QORSockets::GetPeerAddress(QORAddressText address) const
{
    return FormatSocketName(_fd, true, address);
}

int QORSockets::GetLocalAddress(QORAddressText address) const
{
    return FormatSocketName(_fd, false, address);
}

// ---- writing ----

void QORSockets::Append(const unsigned char* bytes, size_t length)
{
    if (_out.capacity() == 0)
        _out.reserve(kInitialWriteCapacity);
    _out.insert(_out.end(), bytes, bytes + length);
}

// Flush's result is not needed here: a failure stays in _failed, where the next operation or
// HasFailed finds it.
void QORSockets::FlushWhenFull()
{
    if (_out.size() >= kFlushThreshold)
        Flush();
}

QORSockets& QORSockets::operator<<(const char* text)
{
    if (_failed)
        return *this;
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (length > kMaxStringLength) {
        // Never sent: the peer would refuse it, and a part would leave the
        // exchange out of step.
        Fail(kError);
        return *this;
    }
    // The length counts bytes without the NUL: "hi" goes out as 'S' 00 00 00 02 'h' 'i', and a
    // null or empty text as 'S' and four zero bytes.
    unsigned char header[5] = {kStringType};
    PutBigEndian32(header + 1, static_cast<uint32_t>(length));
    Append(header, sizeof header);
    Append(reinterpret_cast<const unsigned char*>(text), length);
    FlushWhenFull();
    return *this;
}

QORSockets& QORSockets::operator<<(int value)
{
    if (_failed)
        return *this;
    unsigned char token[5] = {kIntType};
    // The conversion to unsigned gives the two's complement pattern: -2 is sent as FF FF FF FE.
    PutBigEndian32(token + 1, static_cast<uint32_t>(value));
    Append(token, sizeof token);
    FlushWhenFull();
    return *this;
}

QORSockets& QORSockets::operator<<(double value)
{
    if (_failed)
        return *this;
    uint64_t bits;
    // Copies the bit pattern, not the numeric value. The high half goes first, so 1.0 is sent as
    // 3F F0 and six zero bytes.
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char token[9] = {kDoubleType};
    PutBigEndian32(token + 1, static_cast<uint32_t>(bits >> 32));
    PutBigEndian32(token + 5, static_cast<uint32_t>(bits));
    Append(token, sizeof token);
    FlushWhenFull();
    return *this;
}

int QORSockets::Flush()
{
    if (_failed)
        return -1;
    if (_out.empty())
        return 0;
    if (_transport) {
        // As a send to a peer that has closed: the stream fails.
        if (_transportWritesEnded || !_transport->Send(_out.data(), _out.size())) {
            Fail(kPeerClosed, EPIPE);
            return -1;
        }
        _out.clear();
        return 0;
    }
    if (_fd < 0) {
        // Tokens written while not connected are buffered without complaint; the stream fails
        // here, when they have to go somewhere.
        Fail(kError);
        return -1;
    }
    ApplySendTimeout();
    size_t sent = 0;
    while (sent < _out.size()) {
        // A send may take only part of the data, so the loop goes on from sent. After a signal it
        // retries from the same place, neither losing nor repeating bytes.
        long written = QORSend(_fd, _out.data() + sent, _out.size() - sent);
        if (written < 0) {
            const int error = QORSocketError();
            if (error == EINTR)
                continue;
            // Part of the buffer may already be with the peer, so sending it again would break the
            // token sequence. The stream fails instead.
            FailOnSystemError(error);
            return -1;
        }
        sent += static_cast<size_t>(written);
    }
    _out.clear();
    return 0;
}

// May be called repeatedly: with nothing open it returns 0. The failed state and its errno are
// left as they are, so the cause can still be asked for after closing.
int QORSockets::Close()
{
    int result = 0;
    if (_fd >= 0) {
        if (!_failed && !_out.empty())
            result = Flush();
        // The descriptor is released even when the flush failed; only the result tells the caller.
        QORCloseSocket(_fd);
        _fd = -1;
    }
    if (_transport) {
        if (!_failed && !_out.empty())
            result = Flush();
        // Comes after the flush, since a transport whose writes have ended takes no more data.
        EndTransportWrites();
        _transport = nullptr;
    }
    _out.clear();
    _inBegin = _inEnd = 0;
    return result;
}

// ---- reading ----

bool QORSockets::PrepareRead()
{
    // The peer may be waiting for exactly these bytes before it answers, so reading first could
    // leave both sides waiting. A failed flush shows in _failed.
    if (!_out.empty())
        Flush();
    return !_failed;
}

// A return of 0 means the stream is now failed. capacity must be above 0: a recv of no bytes
// returns 0 and would be taken for the peer closing.
size_t QORSockets::ReceiveSome(unsigned char* destination, size_t capacity)
{
    if (_failed)
        return 0;
    if (_transport) {
        const int timeoutMs = GetIOTimeout();
        long received = _transport->Receive(destination, capacity, timeoutMs > 0 ? timeoutMs : -1);
        if (received > 0)
            return static_cast<size_t>(received);
        // Nothing within the I/O time-out fails the stream as a socket's does.
        if (received == 0)
            Fail(kPeerClosed);
        else
            Fail(kError, EAGAIN);
        return 0;
    }
    if (_fd < 0) {
        Fail(kError);
        return 0;
    }
    // Wait may have left its own, shorter bound on the socket; this puts the I/O time-out back.
    ApplyReceiveTimeout(GetIOTimeout());
    for (;;) {
        long received = QORReceive(_fd, destination, capacity);
        if (received > 0)
            return static_cast<size_t>(received);
        if (received == 0) {
            Fail(kPeerClosed);
            return 0;
        }
        const int error = QORSocketError();
        if (error == EINTR)
            continue;
        // EAGAIN here is the I/O time-out running out.
        FailOnSystemError(error);
        return 0;
    }
}

// Leaves the bytes in the buffer for the caller to take by moving _inBegin. The largest count
// asked for is 9, a double token.
bool QORSockets::Fill(size_t count)
{
    if (_failed)
        return false;
    if (_inEnd - _inBegin >= count)
        return true;
    if (_inBegin == _inEnd)
        _inBegin = _inEnd = 0;
    if (!_in)
        _in = std::make_unique<unsigned char[]>(kReadBufferSize);
    // The bytes must lie in one piece. With _inBegin 16380, _inEnd 16384 and a count of 5, the 4
    // bytes left move to the front and the rest is received behind them. This also guarantees room
    // for each receive below.
    if (_inBegin + count > kReadBufferSize) {
        std::memmove(_in.get(), _in.get() + _inBegin, _inEnd - _inBegin);
        _inEnd -= _inBegin;
        _inBegin = 0;
    }
    while (_inEnd - _inBegin < count) {
        size_t received = ReceiveSome(_in.get() + _inEnd, kReadBufferSize - _inEnd);
        if (received == 0)
            return false;
        _inEnd += received;
    }
    return true;
}

bool QORSockets::ReadFixed(unsigned char type, unsigned char* payload, size_t length)
{
    if (!PrepareRead() || !Fill(1))
        return false;
    // A wrong type fails at once rather than waiting for bytes that may never come.
    if (_in[_inBegin] != type) {
        Fail(kError);
        return false;
    }
    // The count includes the type byte, which is still in the buffer. The token is taken only once
    // it is complete.
    if (!Fill(1 + length))
        return false;
    std::memcpy(payload, _in.get() + _inBegin + 1, length);
    _inBegin += 1 + length;
    return true;
}

QORSockets& QORSockets::operator>>(int& value)
{
    unsigned char payload[4];
    // A failed read gives 0, which a peer can also send; HasFailed tells the two apart.
    value = ReadFixed(kIntType, payload, sizeof payload) ? static_cast<int32_t>(GetBigEndian32(payload)) : 0;
    return *this;
}

QORSockets& QORSockets::operator>>(double& value)
{
    unsigned char payload[8];
    if (!ReadFixed(kDoubleType, payload, sizeof payload)) {
        value = 0.0;
        return *this;
    }
    uint64_t bits = (uint64_t{GetBigEndian32(payload)} << 32) | GetBigEndian32(payload + 4);
    std::memcpy(&value, &bits, sizeof value);
    return *this;
}

int QORSockets::ReadString(char* buffer, size_t size)
{
    // A null buffer is treated as size 0: the token is still read in full and its text dropped.
    if (!buffer)
        size = 0;
    if (size > 0)
        buffer[0] = '\0';
    unsigned char header[4];
    if (!ReadFixed(kStringType, header, sizeof header))
        return -1;
    size_t length = GetBigEndian32(header);
    // Checked before any text is read, so a bad length cannot make the loop below wait for
    // gigabytes.
    if (length > kMaxStringLength) {
        Fail(kError);
        return -1;
    }
    // One byte is kept for the NUL: a text of 10 bytes and a size of 8 keep 7 and return 1.
    size_t keep = size > 0 ? std::min(length, size - 1) : 0;
    size_t copied = 0;
    size_t left = length;
    while (left > 0) {
        if (_inBegin == _inEnd && !Fill(1)) {
            if (size > 0)
                buffer[0] = '\0';
            return -1;
        }
        // The text passes through in pieces, so it may be longer than the read buffer. _inBegin
        // moves by the whole chunk even when less is copied: the dropped bytes must be consumed
        // too, or the next read would take text for a type byte.
        size_t chunk = std::min(left, _inEnd - _inBegin);
        size_t wanted = copied < keep ? std::min(chunk, keep - copied) : 0;
        // No copy at all without a buffer: memcpy must not see a null one.
        if (wanted > 0)
            std::memcpy(buffer + copied, _in.get() + _inBegin, wanted);
        copied += wanted;
        _inBegin += chunk;
        left -= chunk;
    }
    if (size > 0)
        buffer[copied] = '\0';
    return length > keep ? 1 : 0;
}

int QORSockets::Receive(char* buffer, int size, int* count)
{
    if (count)
        *count = 0;
    if (!buffer || size <= 0)
        return kError;
    if (!PrepareRead())
        return _failCode;
    size_t received;
    // Bytes read ahead by earlier calls come first, to keep the stream's order, and are handed
    // over without waiting for more. With none left, the recv goes straight into the caller's
    // buffer.
    if (_inBegin < _inEnd) {
        received = std::min(static_cast<size_t>(size), _inEnd - _inBegin);
        std::memcpy(buffer, _in.get() + _inBegin, received);
        _inBegin += received;
    } else {
        received = ReceiveSome(reinterpret_cast<unsigned char*>(buffer), static_cast<size_t>(size));
        if (received == 0)
            return _failCode;
    }
    if (count)
        *count = static_cast<int>(received);
    return 0;
}

int QORSockets::DrainUntilClosed(const std::function<bool()>& keepGoing)
{
    const int timeoutMs = GetIOTimeout();
    const long long deadlineMs = QORGetCurrentMilliseconds() + timeoutMs;
    char buffer[1024];
    int count = 0;
    for (;;) {
        if (keepGoing && !keepGoing())
            return -1;
        // Receive's time-out starts anew with every byte that arrives, so a peer sending slowly
        // would never meet it. This deadline covers the whole drain and is checked between
        // receives, as keepGoing is.
        if (timeoutMs > 0 && QORGetCurrentMilliseconds() >= deadlineMs)
            return -1;
        const int result = Receive(buffer, sizeof buffer, &count);
        if (result != 0)
            return result == kPeerClosed ? 0 : -1;
    }
}

int QORSockets::Wait(int milliseconds)
{
    if (_fd < 0 && !_transport)
        return kError;
    if (_failed)
        return _failCode;
    // Must come before any recv: the peer may have nothing more to send while a whole token
    // already lies in the buffer.
    if (_inBegin < _inEnd)
        return kReady;
    if (!PrepareRead())
        return _failCode;
    if (!_in)
        _in = std::make_unique<unsigned char[]>(kReadBufferSize);
    if (_transport) {
        _inBegin = _inEnd = 0;
        return ReceiveFromTransport(milliseconds, nullptr);
    }
    // Handled apart because a receive bound of 0 means no bound, so the loop below would block for
    // ever. Signals are retried here, which keeps kInterrupted from reaching the caller.
    if (milliseconds == 0) {
        int result = kInterrupted;
        while (result == kInterrupted)
            result = ReceiveIntoBuffer(false);
        return result;
    }
    // One blocking recv bounded by the wait's own time: the bytes land in the
    // buffer on the wake-up itself, one system call per record instead of a
    // poll and then a recv.
    const long long deadlineMs = DeadlineAfter(milliseconds);
    // The first recv takes the whole time, so that a loop waiting in equal
    // slices sets the socket's bound once, not at every call.
    for (int leftMs = milliseconds;; leftMs = RemainingMilliseconds(deadlineMs)) {
        // With a negative wait leftMs stays negative, so this never ends the loop and the bound is
        // lifted instead.
        if (leftMs == 0)
            return kTimedOut;
        ApplyReceiveTimeout(leftMs);
        const int result = ReceiveIntoBuffer(true);
        // A signal, or the bound running out: the loop ends at the deadline.
        if (result != kInterrupted && result != kTimedOut)
            return result;
    }
}

// One recv into the empty read buffer: kReady, kPeerClosed, kTimedOut when
// nothing came (within the bound), kInterrupted on a signal, or the failure.
int QORSockets::ReceiveIntoBuffer(bool wait)
{
    // Overwrites the buffer from its start, so the caller must have allocated it and used up its
    // bytes. Wait sees to both.
    _inBegin = 0;
    long received = QORReceive(_fd, _in.get(), kReadBufferSize, wait);
    if (received > 0) {
        _inEnd = static_cast<size_t>(received);
        return kReady;
    }
    _inEnd = 0;
    if (received == 0) {
        Fail(kPeerClosed);
        return kPeerClosed;
    }
    const int error = QORSocketError();
    if (error == EINTR)
        return kInterrupted;
    // Unlike in ReceiveSome, running out of time is not a failure here, and the stream stays
    // usable for the next Wait.
    if (error == EAGAIN || error == EWOULDBLOCK)
        return kTimedOut;
    FailOnSystemError(error);
    return _failCode;
}

// What the in-process end hands over, behind the bytes not yet taken.
int QORSockets::ReceiveFromTransport(int waitMs, bool* filled)
{
    // Must not be 0. Wait empties the buffer first, and ReceiveAvailable returns before this when
    // it is full.
    const size_t room = kReadBufferSize - _inEnd;
    long received = _transport->Receive(_in.get() + _inEnd, room, waitMs);
    if (received == 0) {
        Fail(kPeerClosed);
        return kPeerClosed;
    }
    // Nothing came within waitMs; the stream is not failed.
    if (received < 0)
        return kTimedOut;
    _inEnd += static_cast<size_t>(received);
    if (filled)
        *filled = static_cast<size_t>(received) == room;
    return kReady;
}

int QORSockets::ReceiveAvailable(int waitMs, bool* filled)
{
    if (filled)
        *filled = false;
    if (_fd < 0 && !_transport)
        return kError;
    if (!PrepareRead())
        return _failCode;
    if (!_in)
        _in = std::make_unique<unsigned char[]>(kReadBufferSize);
    if (_inBegin == _inEnd)
        _inBegin = _inEnd = 0;
    // Makes room only when the tail is used up, so most calls move nothing. With _inBegin 16000
    // and _inEnd 16384, the 384 bytes left go to the front and 16000 become free.
    if (_inBegin > 0 && _inEnd == kReadBufferSize) {
        std::memmove(_in.get(), _in.get() + _inBegin, _inEnd - _inBegin);
        _inEnd -= _inBegin;
        _inBegin = 0;
    }
    // The buffer is full of bytes nobody has taken. Nothing more is received until ConsumeBuffered
    // or a read frees some.
    if (_inEnd == kReadBufferSize)
        return kTimedOut;
    if (_transport)
        return ReceiveFromTransport(waitMs, filled);
    // Polls rather than setting a receive bound, so the socket's time-out stays as it was. A poll
    // error other than a signal falls through to the recv, which reports the socket's state.
    if (waitMs > 0) {
        QORPollEntry wanted{_fd, POLLIN, 0};
        int ready;
        do {
            ready = QORPollSockets(&wanted, 1, waitMs);
        } while (ready < 0 && QORSocketError() == EINTR);
        if (ready == 0)
            return kTimedOut;
    }
    for (;;) {
        const size_t room = kReadBufferSize - _inEnd;
        long received = QORReceive(_fd, _in.get() + _inEnd, room, false);
        if (received > 0) {
            _inEnd += static_cast<size_t>(received);
            // Exactly as many bytes as there was room for suggests that more is waiting; fewer
            // means the recv took what was there.
            if (filled)
                *filled = static_cast<size_t>(received) == room;
            return kReady;
        }
        if (received == 0) {
            Fail(kPeerClosed);
            return kPeerClosed;
        }
        const int error = QORSocketError();
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return kTimedOut;
        Fail(IsPeerGone(error) ? kPeerClosed : kError);
        return _failCode;
    }
}

// The pointer looks into the read buffer, whose bytes may be moved or overwritten by the next read
// or Wait, so use it before then. Before the first read it is null with a count of 0.
const unsigned char* QORSockets::PeekBuffered(size_t* count) const
{
    *count = _inEnd - _inBegin;
    return _in ? _in.get() + _inBegin : nullptr;
}

void QORSockets::ConsumeBuffered(size_t count)
{
    // Clamped so that _inBegin cannot pass _inEnd; their unsigned difference would otherwise wrap
    // to a huge count. Too large a count just empties the buffer.
    _inBegin += std::min(count, _inEnd - _inBegin);
}

int QORSockets::ShutdownWrite()
{
    if (_transport) {
        if (Flush() != 0)
            return -1;
        EndTransportWrites();
        return 0;
    }
    // The flush must come first, as nothing can be sent after the shutdown. The descriptor stays
    // open for reading until Close.
    if (_fd < 0 || Flush() != 0)
        return -1;
    return QORShutdownSocket(_fd) == 0 ? 0 : -1;
}
