#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorvrtest {

// Token bytes as the wire framing defines them, built here by hand and not
// through QORSockets, so tests can check the stream against them and craft
// broken input:
//   string 'S' u32 n, n bytes;  int 'I' 4 bytes;  double 'D' 8 bytes; big-endian.
std::string WireString(std::string_view text);
// Only the type byte and the length: for over-long or cut-off strings.
std::string WireStringHeader(uint32_t length);
std::string WireInt(int32_t value);
std::string WireDouble(double value);
// "53 00 00 00 02 4f 4b": readable bytes for failure messages.
std::string HexBytes(std::string_view bytes);

// A blocking TCP peer that scripts the other end of a connection byte by byte.
// Every read waits at most the time-out, so a broken test fails, never hangs.
class RawPeer {
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    RawPeer() = default;
    explicit RawPeer(int fileDescriptor) : _fd(fileDescriptor) {}
    RawPeer(RawPeer&& other) noexcept;
    RawPeer& operator=(RawPeer&& other) noexcept;
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    ~RawPeer();

    // Tries every address of host; false when none answers.
    bool Connect(int port, const char* host = "localhost");
    bool IsOpen() const { return _fd >= 0; }
    void SetTimeout(int milliseconds) { _timeoutMs = milliseconds; }

    bool Send(std::string_view bytes);
    bool SendString(std::string_view text) { return Send(WireString(text)); }
    bool SendInt(int32_t value) { return Send(WireInt(value)); }
    bool SendDouble(double value) { return Send(WireDouble(value)); }

    // Exactly count bytes, or nothing when the peer closed or the time ran out.
    std::optional<std::string> ReadBytes(size_t count);
    // The next token when it has that type (strings up to 1 MiB), else nothing.
    std::optional<std::string> ReadString();
    std::optional<int32_t> ReadInt();
    std::optional<double> ReadDouble();
    // Every byte until the peer closes (or resets); nothing when the time runs out first.
    std::optional<std::string> ReadUntilClosed();

    void ShutdownWrite();
    void Close();
    int GetFileDescriptor() const { return _fd; }

private:
    // One recv within the deadline: > 0 bytes, 0 when closed, -1 on time-out or error.
    long ReceiveSome(char* buffer, size_t size, long long deadline);

    int _fd = -1;
    int _timeoutMs = kDefaultTimeoutMs;
};

// A non-blocking connect to that port of 127.0.0.1, left on its way: past a
// listener's queue it stays pending (poll it for POLLOUT to see it complete).
RawPeer ConnectWithoutWaiting(int port);

// A listener on a free port, IPv4 and IPv6 where the machine has both, for
// scripting a server (a broker, a daemon) that the code under test calls.
class RawListener {
public:
    RawListener();
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    bool IsListening() const { return _fd >= 0; }
    int GetPort() const { return _port; }
    // The next client, or a closed peer when none came within the time.
    RawPeer Accept(int timeoutMs = RawPeer::kDefaultTimeoutMs);

private:
    int _fd = -1;
    int _port = 0;
};

} // namespace qorvrtest
