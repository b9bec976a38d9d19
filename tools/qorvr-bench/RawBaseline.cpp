// The raw TCP ceiling: the same bytes as a value stream over plain sockets.

#include "RawBaseline.h"

#include "BenchStats.h"
#include "FrameClock.h"
#include "PacingTimer.h"
#include "QORSocketCalls.h"
#include "QORTimeValue.h"
#include "QORUtilities.h"
#include "RecordSpan.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace qorvrbench {

namespace {

// No exchange of the baseline may hang the bench: every blocking call gives
// up after this long.
constexpr int kIOTimeoutMilliseconds = 10000;
constexpr int kReference = 1;
constexpr size_t kMaxWordLength = 63;

// A socket closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : _fd(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return _fd; }
    void Reset(int fd = -1)
    {
        if (_fd >= 0)
            QORCloseSocket(_fd);
        _fd = fd;
    }

private:
    int _fd;
};

std::string SystemError(const char* what)
{
    return std::string(what) + ": " + QORSocketErrorText(QORSocketError());
}

void ConfigureStream(int fd)
{
    QORSetSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    QORSetSocketTimeout(fd, SO_RCVTIMEO, kIOTimeoutMilliseconds);
    QORSetSocketTimeout(fd, SO_SNDTIMEO, kIOTimeoutMilliseconds);
}

bool SendAll(int fd, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        long sent = QORSend(fd, bytes, length);
        if (sent < 0 && QORSocketError() == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// How the host side reads a record: its wait, whether it answers each
// record, and, for a reader that takes what came once a frame (as a render
// loop does), the frame rate.
struct HostReading {
    RawWait wait = RawWait::InRecv;
    bool answered = true;
    int frameHz = 0;
};

// Waits in poll until fd can be read; false on its time-out or an error.
bool WaitReadable(int fd)
{
    for (;;) {
        QORPollEntry wanted{fd, POLLIN, 0};
        int ready = QORPollSockets(&wanted, 1, kIOTimeoutMilliseconds);
        if (ready < 0 && QORSocketError() == EINTR)
            continue;
        return ready > 0;
    }
}

// Reads length bytes as the reading says (its answers aside). A plain read
// waits in its recv; waiting before the recv, each read waits in poll first
// and then does not block, as a main loop reads a socket (the wait of the
// main loop's epoll set, which costs the same on Linux); paced by frames
// (on the given clock), a read never blocks, and a frame with nothing left
// to read sleeps until the next one, as a render loop reads.
bool ReceiveExact(int fd, unsigned char* bytes, size_t length, const HostReading& reading = {},
                  FrameClock* frames = nullptr)
{
    const bool waitFirst = reading.wait == RawWait::BeforeRecv;
    const bool paced = reading.frameHz > 0 && frames;
    const bool blocking = !waitFirst && !paced;
    const long long giveUp = paced ? MonotonicMicroseconds() + kIOTimeoutMilliseconds * 1000LL : 0;
    while (length > 0) {
        if (waitFirst && !WaitReadable(fd))
            return false;
        long got = QORReceive(fd, bytes, length, blocking);
        const int error = got < 0 ? QORSocketError() : 0;
        if (!blocking && (error == EAGAIN || error == EWOULDBLOCK)) {
            if (paced) {
                if (MonotonicMicroseconds() >= giveUp)
                    return false;
                frames->SleepToNextFrame(reading.frameHz);
            }
            continue;
        }
        if (error == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

void PutInt(std::vector<unsigned char>& out, int32_t value)
{
    uint32_t bits = htonl(static_cast<uint32_t>(value));
    out.push_back('I');
    const auto* bytes = reinterpret_cast<const unsigned char*>(&bits);
    out.insert(out.end(), bytes, bytes + 4);
}

void PutDouble(std::vector<unsigned char>& out, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back('D');
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
}

void PutString(std::vector<unsigned char>& out, const char* text)
{
    uint32_t length = static_cast<uint32_t>(std::strlen(text));
    uint32_t bits = htonl(length);
    out.push_back('S');
    const auto* bytes = reinterpret_cast<const unsigned char*>(&bits);
    out.insert(out.end(), bytes, bytes + 4);
    out.insert(out.end(), text, text + length);
}

int32_t GetInt(const unsigned char* token)
{
    uint32_t bits = 0;
    std::memcpy(&bits, token + 1, sizeof bits);
    return static_cast<int32_t>(ntohl(bits));
}

// Reads one string token of at most kMaxWordLength bytes; false on anything
// else, so a broken peer ends the run.
bool ReceiveWord(int fd, std::string* word)
{
    unsigned char header[5];
    if (!ReceiveExact(fd, header, sizeof header) || header[0] != 'S')
        return false;
    uint32_t length = static_cast<uint32_t>(GetInt(header));
    if (length > kMaxWordLength)
        return false;
    char text[kMaxWordLength];
    if (!ReceiveExact(fd, reinterpret_cast<unsigned char*>(text), length))
        return false;
    word->assign(text, length);
    return true;
}

// A listener on a free port of every local address, as a daemon listens.
int OpenListener(int* port, std::string* error)
{
    int fd = QOROpenSocket(AF_INET6, SOCK_STREAM, 0);
    if (fd >= 0) {
        QORSetSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        if (QORListenSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, 1) != 0) {
            QORCloseSocket(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            *error = SystemError("socket");
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (QORListenSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, 1) != 0) {
            *error = SystemError("listen");
            QORCloseSocket(fd);
            return -1;
        }
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (QORGetSocketName(fd, false, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        *error = SystemError("getsockname");
        QORCloseSocket(fd);
        return -1;
    }
    *port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

int AcceptWithin(int listener, int milliseconds)
{
    QORPollEntry entry{listener, POLLIN, 0};
    int ready = 0;
    do {
        ready = QORPollSockets(&entry, 1, milliseconds);
    } while (ready < 0 && QORSocketError() == EINTR);
    if (ready <= 0)
        return -1;
    // The exchange blocks, bounded by its time-outs (ConfigureStream).
    int fd = QORAcceptSocket(listener);
    if (fd >= 0 && QORSetSocketBlocking(fd, true) != 0) {
        QORCloseSocket(fd);
        return -1;
    }
    return fd;
}

// Connects to localhost as the host connects to a daemon: every address the
// name gives, in order.
int ConnectToLocalhost(int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo("localhost", service.c_str(), &hints, &addresses) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* address = addresses; address && fd < 0; address = address->ai_next) {
        fd = QOROpenSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd >= 0 && QORConnectSocket(fd, address->ai_addr, static_cast<socklen_t>(address->ai_addrlen),
                                        kIOTimeoutMilliseconds) != 0) {
            QORCloseSocket(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(addresses);
    return fd;
}

// The daemon side of one stream: waits for "ORVIX" and "START", then writes
// records until the answer is not "OK", or, unanswered, until the host side
// closes. With a rate, records are written at that pace and carry their send
// time.
class RawDaemonSide {
public:
    RawDaemonSide(const RecordShape& shape, int rateHz, bool answered = true)
        : _shape(shape), _rateHz(rateHz), _answered(answered)
    {
    }

    void Serve(int listener)
    {
        Descriptor connection(AcceptWithin(listener, kIOTimeoutMilliseconds));
        if (connection.Get() < 0) {
            _error = "the host side did not connect";
            return;
        }
        ConfigureStream(connection.Get());
        std::string identity;
        std::string command;
        if (!ReceiveWord(connection.Get(), &identity) || identity != "ORVIX" ||
            !ReceiveWord(connection.Get(), &command) || command != "START") {
            _error = "the host side did not start the stream";
            return;
        }
        Stream(connection.Get());
    }

    const std::string& Error() const { return _error; }

private:
    void Stream(int fd)
    {
        std::vector<unsigned char> record;
        record.reserve(RecordBytes(_shape));
        long long period = _rateHz > 0 ? 1000000 / _rateHz : 0;
        PacingTimer pacing;
        long long due = MonotonicMicroseconds();
        for (int32_t counter = 0;; ++counter) {
            if (period > 0) {
                pacing.SleepUntil(due);
                due += period;
                // Fallen behind by more than a period: start the pace anew
                // rather than send a burst.
                long long now = MonotonicMicroseconds();
                if (now > due)
                    due = now;
            }
            BuildRecord(record, counter);
            if (!SendAll(fd, record.data(), record.size())) {
                // A one-way stream ends when the host side closes.
                if (_answered)
                    _error = "writing a record failed";
                return;
            }
            if (!_answered)
                continue;
            std::string answer;
            if (!ReceiveWord(fd, &answer)) {
                _error = "the host side did not answer";
                return;
            }
            if (answer != "OK")
                return;
        }
    }

    void BuildRecord(std::vector<unsigned char>& record, int32_t counter) const
    {
        record.clear();
        PutInt(record, kReference);
        if (_rateHz > 0 && _shape.integers == 2) {
            // Stamped last, just before the write.
            QORTimeValue now{};
            QORGetCurrentTime(&now);
            PutInt(record, now.seconds);
            PutInt(record, now.subSeconds);
            return;
        }
        for (int i = 0; i < _shape.integers; ++i)
            PutInt(record, counter + i);
        for (int i = 0; i < _shape.doubles; ++i)
            PutDouble(record, counter * 0.5 + i);
    }

    const RecordShape& _shape;
    int _rateHz;
    bool _answered;
    std::string _error;
};

// Connects to the daemon side as a host does and asks for the stream; the
// reason when either fails, else empty.
std::string ConnectAndStart(int port, Descriptor* connection)
{
    connection->Reset(ConnectToLocalhost(port));
    if (connection->Get() < 0)
        return "cannot connect to the daemon side";
    ConfigureStream(connection->Get());
    std::vector<unsigned char> start;
    PutString(start, "ORVIX");
    PutString(start, "START");
    if (!SendAll(connection->Get(), start.data(), start.size()))
        return "cannot start the stream";
    return {};
}

// The host side: connects, starts the stream, and reads records, calling
// onRecord(bytes) for each; onRecord's false answers "STOP" and ends. An
// unanswered stream gets no "OK" and no "STOP": closing ends it.
template <typename OnRecord>
std::string RunHostSide(int port, const RecordShape& shape, OnRecord onRecord, const HostReading& reading)
{
    Descriptor connection;
    std::string error = ConnectAndStart(port, &connection);
    if (!error.empty())
        return error;

    std::vector<unsigned char> ok;
    PutString(ok, "OK");
    std::vector<unsigned char> stop;
    PutString(stop, "STOP");
    std::vector<unsigned char> record(RecordBytes(shape));
    FrameClock frames;
    for (;;) {
        if (!ReceiveExact(connection.Get(), record.data(), record.size(), reading, &frames))
            return "reading a record failed";
        if (record[0] != 'I' || GetInt(record.data()) != kReference)
            return "a record came with a wrong reference";
        bool more = onRecord(record.data());
        if (!reading.answered) {
            if (!more)
                return {};
            continue;
        }
        const std::vector<unsigned char>& answer = more ? ok : stop;
        if (!SendAll(connection.Get(), answer.data(), answer.size()))
            return "answering a record failed";
        if (!more)
            return {};
    }
}

// Runs the daemon side on a thread and the host side here; the error of
// either, or empty.
template <typename OnRecord>
std::string RunStream(const RecordShape& shape, int rateHz, OnRecord onRecord, const HostReading& reading = {})
{
    std::string error;
    int port = 0;
    Descriptor listener(OpenListener(&port, &error));
    if (listener.Get() < 0)
        return error;
    RawDaemonSide daemon(shape, rateHz, reading.answered);
    std::thread daemonThread([&] { daemon.Serve(listener.Get()); });
    std::string hostError = RunHostSide(port, shape, onRecord, reading);
    // A host side that failed before connecting leaves the daemon side in
    // Accept: a connection of our own releases it.
    if (!hostError.empty()) {
        Descriptor wake(ConnectToLocalhost(port));
    }
    daemonThread.join();
    if (!hostError.empty())
        return hostError;
    return daemon.Error();
}

// The host side of a one-way stream: reads in large chunks, as the best
// reader of a stream does, and closes after the span. Records counted by
// their bytes; false with the reason when the stream broke.
std::string ReadOneWayFor(int port, const RecordShape& shape, long long spanMicroseconds, RawPingPongResult* result)
{
    Descriptor connection;
    std::string error = ConnectAndStart(port, &connection);
    if (!error.empty())
        return error;
    std::vector<unsigned char> chunk(65536);
    const long long recordBytes = static_cast<long long>(RecordBytes(shape));
    long long bytes = 0;
    long long first = 0;
    long long now = 0;
    double cpuAtFirst = 0.0;
    do {
        long got = QORReceive(connection.Get(), chunk.data(), chunk.size());
        if (got < 0 && QORSocketError() == EINTR)
            continue;
        if (got <= 0)
            return "reading the stream failed";
        now = MonotonicMicroseconds();
        if (first == 0) {
            // The span starts once the stream flows.
            first = now;
            cpuAtFirst = ThreadCpuMicroseconds();
            continue;
        }
        bytes += got;
    } while (now - first < spanMicroseconds);
    result->records = bytes / recordBytes;
    result->seconds = static_cast<double>(now - first) / 1e6;
    if (result->records > 0)
        result->hostCpuMicrosecondsPerRecord =
            (ThreadCpuMicroseconds() - cpuAtFirst) / static_cast<double>(result->records);
    return {};
}

} // namespace

RawPingPongResult RunRawOneWayStream(const RecordShape& shape, double seconds)
{
    RawPingPongResult result;
    std::string error;
    int port = 0;
    Descriptor listener(OpenListener(&port, &error));
    if (listener.Get() < 0) {
        result.error = error;
        return result;
    }
    RawDaemonSide daemon(shape, 0, false);
    std::thread daemonThread([&] { daemon.Serve(listener.Get()); });
    error = ReadOneWayFor(port, shape, static_cast<long long>(seconds * 1e6), &result);
    if (!error.empty()) {
        Descriptor wake(ConnectToLocalhost(port));
    }
    daemonThread.join();
    if (error.empty())
        error = daemon.Error();
    if (error.empty() && (result.records <= 0 || result.seconds <= 0.0))
        error = "no record was measured";
    result.error = error;
    result.ok = error.empty();
    if (result.ok)
        result.recordsPerSecond = static_cast<double>(result.records) / result.seconds;
    return result;
}

RawPingPongResult RunRawPingPong(const RecordShape& shape, double seconds)
{
    RawPingPongResult result;
    RecordSpan span(seconds);
    std::string error =
        RunStream(shape, 0, [&](const unsigned char*) { return span.Count(MonotonicMicroseconds()); });
    if (!error.empty()) {
        result.error = error;
        return result;
    }
    result.records = span.Records();
    result.seconds = span.Seconds();
    result.ok = span.Rate(&result.recordsPerSecond, &result.hostCpuMicrosecondsPerRecord, &result.error);
    return result;
}

namespace {

RawOneWayResult MeasurePaced(int rateHz, double seconds, const HostReading& reading)
{
    RawOneWayResult result;
    long long wanted = std::max(1LL, static_cast<long long>(std::llround(rateHz * seconds)));
    result.oneWayMicroseconds.reserve(static_cast<size_t>(wanted));
    bool warm = false;
    long long first = 0;
    long long last = 0;
    double cpuAtFirst = 0.0;
    double cpuAtLast = 0.0;
    std::string error = RunStream(kStampShape, rateHz, [&](const unsigned char* record) {
        long long arrival = MonotonicMicroseconds();
        long long sent = static_cast<long long>(GetInt(record + kIntTokenBytes)) * 1000000 +
                         GetInt(record + 2 * kIntTokenBytes);
        if (warm) {
            result.oneWayMicroseconds.push_back(static_cast<double>(arrival - sent));
        } else {
            first = arrival;
            cpuAtFirst = ThreadCpuMicroseconds();
        }
        warm = true;
        bool more = static_cast<long long>(result.oneWayMicroseconds.size()) < wanted;
        if (!more) {
            last = arrival;
            cpuAtLast = ThreadCpuMicroseconds();
        }
        return more;
    }, reading);
    if (!error.empty()) {
        result.error = error;
        return result;
    }
    result.ok = true;
    if (last > first)
        result.hostCpuPercent = (cpuAtLast - cpuAtFirst) / static_cast<double>(last - first) * 100.0;
    return result;
}

} // namespace

RawOneWayResult RunRawOneWay(int rateHz, double seconds, RawWait wait)
{
    return MeasurePaced(rateHz, seconds, HostReading{wait, false, 0});
}

RawOneWayResult RunRawPacedPingPong(int rateHz, double seconds)
{
    return MeasurePaced(rateHz, seconds, HostReading{RawWait::InRecv, true, 0});
}

RawOneWayResult RunRawOneWayByFrames(int rateHz, int frameHz, double seconds)
{
    return MeasurePaced(rateHz, seconds, HostReading{RawWait::InRecv, false, frameHz});
}

} // namespace qorvrbench
