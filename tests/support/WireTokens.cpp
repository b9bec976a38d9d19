// Wire tokens built by hand, to check streams against and to craft broken input.

#include "WireTokens.h"

#include "QORSocketCalls.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace qorvrtest {

namespace {

// The type byte first, then the value's bytes, most significant first.
std::string Tagged(char type, uint64_t value, int bytes)
{
    std::string out(1, type);
    // For four bytes the shifts are 24, 16, 8 and 0, so type 'S' with value 5 gives 'S' 00 00 00
    // 05.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// The inverse of the loop in Tagged: 00 00 01 02 gives 258. Reading as unsigned char matters,
// since a signed 0xFF would set all the higher bits.
uint64_t FromBigEndian(const std::string& bytes)
{
    uint64_t value = 0;
    for (unsigned char byte : bytes)
        value = (value << 8) | byte;
    return value;
}

// The steady clock keeps deadlines right when the system time is changed.
long long NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Takes a point in time, not a duration, so a wait restarted after EINTR gets only what is left.
bool WaitReadable(int fd, long long deadline)
{
    for (;;) {
        long long left = deadline - NowMilliseconds();
        // A deadline already passed still gets one look without waiting; a negative timeout would
        // mean no limit to poll.
        if (left < 0)
            left = 0;
        QORPollEntry wanted{fd, POLLIN, 0};
        int ready = QORPollSockets(&wanted, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready == 0 || QORSocketError() != EINTR)
            return false;
    }
}

} // namespace

// "OK" becomes 'S' 00 00 00 02 'O' 'K', seven bytes.
std::string WireString(std::string_view text)
{
    return WireStringHeader(static_cast<uint32_t>(text.size())) + std::string(text);
}

// On its own it lets a test announce a length that the bytes after it don't keep.
std::string WireStringHeader(uint32_t length)
{
    return Tagged('S', length, 4);
}

// Negative values go out in two's complement: -1 is 'I' FF FF FF FF.
std::string WireInt(int32_t value)
{
    return Tagged('I', static_cast<uint32_t>(value), 4);
}

std::string WireDouble(double value)
{
    uint64_t bits;
    // Copies the bit pattern instead of converting the number: 1.0 is sent as 3F F0 and six zero
    // bytes.
    std::memcpy(&bits, &value, sizeof bits);
    return Tagged('D', bits, 8);
}

std::string HexBytes(std::string_view bytes)
{
    std::string out;
    char two[4];
    // Unsigned, so that a byte above 7F prints as two digits and not as a sign-extended int. The
    // bytes 'S' and 0 give "53 00".
    for (unsigned char byte : bytes) {
        std::snprintf(two, sizeof two, "%02x", byte);
        if (!out.empty())
            out += ' ';
        out += two;
    }
    return out;
}

RawPeer::RawPeer(RawPeer&& other) noexcept : _fd(other._fd), _timeoutMs(other._timeoutMs)
{
    // Only one object may own the descriptor, or both destructors would close it.
    other._fd = -1;
}

RawPeer& RawPeer::operator=(RawPeer&& other) noexcept
{
    // Without this test a self-move would close the connection it is meant to keep.
    if (this != &other) {
        Close();
        _fd = other._fd;
        _timeoutMs = other._timeoutMs;
        other._fd = -1;
    }
    return *this;
}

RawPeer::~RawPeer()
{
    Close();
}

bool RawPeer::Connect(int port, const char* host)
{
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host, std::to_string(port).c_str(), &hints, &addresses) != 0)
        return false;
    // Tries the addresses in the resolver's order and stops at the first that connects, so
    // "localhost" works with a server on only one address family.
    for (addrinfo* address = addresses; address && _fd < 0; address = address->ai_next) {
        int fd = QOROpenSocket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0)
            continue;
        if (QORConnectSocket(fd, address->ai_addr, static_cast<socklen_t>(address->ai_addrlen), -1) == 0)
            _fd = fd;
        else
            QORCloseSocket(fd);
    }
    ::freeaddrinfo(addresses);
    return _fd >= 0;
}

// Repeats until all is sent, as one call may take only a part. Empty input succeeds without a
// call.
bool RawPeer::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        long sent = QORSend(_fd, bytes.data(), bytes.size());
        if (sent < 0 && QORSocketError() == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Gives the number of bytes, 0 when the peer has closed or reset, and -1 when the deadline passed
// or the receive failed.
long RawPeer::ReceiveSome(char* buffer, size_t size, long long deadline)
{
    for (;;) {
        if (!WaitReadable(_fd, deadline))
            return -1;
        long received = QORReceive(_fd, buffer, size);
        if (received >= 0)
            return received;
        // A peer that closes with bytes of ours unread resets the connection.
        const int error = QORSocketError();
        if (error == ECONNRESET || error == ECONNABORTED)
            return 0;
        if (error != EINTR)
            return -1;
    }
}

std::optional<std::string> RawPeer::ReadBytes(size_t count)
{
    std::string bytes(count, '\0');
    // One deadline for all the bytes, so a peer that trickles them can't extend it. Bytes read
    // before a failure are gone from the stream.
    long long deadline = NowMilliseconds() + _timeoutMs;
    size_t have = 0;
    while (have < count) {
        long received = ReceiveSome(bytes.data() + have, count - have, deadline);
        if (received <= 0)
            return std::nullopt;
        have += static_cast<size_t>(received);
    }
    return bytes;
}

std::optional<std::string> RawPeer::ReadString()
{
    // The type byte and four length bytes. The text is then read with a deadline of its own.
    std::optional<std::string> header = ReadBytes(5);
    if (!header || (*header)[0] != 'S')
        return std::nullopt;
    uint64_t length = FromBigEndian(header->substr(1));
    // Bounds what a broken header can make ReadBytes allocate: 1048576 bytes still pass, one more
    // does not.
    if (length > (1u << 20))
        return std::nullopt;
    return ReadBytes(static_cast<size_t>(length));
}

std::optional<int32_t> RawPeer::ReadInt()
{
    std::optional<std::string> token = ReadBytes(5);
    if (!token || (*token)[0] != 'I')
        return std::nullopt;
    // Goes through uint32_t to get the 32 bits back as a signed value: FF FF FF FF is -1.
    return static_cast<int32_t>(static_cast<uint32_t>(FromBigEndian(token->substr(1))));
}

std::optional<double> RawPeer::ReadDouble()
{
    // The type byte and eight bytes of the bit pattern, as WireDouble writes them.
    std::optional<std::string> token = ReadBytes(9);
    if (!token || (*token)[0] != 'D')
        return std::nullopt;
    uint64_t bits = FromBigEndian(token->substr(1));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An empty string means the peer closed without sending more; nullopt means it was still open at
// the deadline or the receive failed, and what came until then is dropped.
std::optional<std::string> RawPeer::ReadUntilClosed()
{
    std::string bytes;
    char chunk[4096];
    long long deadline = NowMilliseconds() + _timeoutMs;
    for (;;) {
        long received = ReceiveSome(chunk, sizeof chunk, deadline);
        if (received < 0)
            return std::nullopt;
        if (received == 0)
            return bytes;
        bytes.append(chunk, static_cast<size_t>(received));
    }
}

void RawPeer::ShutdownWrite()
{
    if (_fd >= 0)
        QORShutdownSocket(_fd);
}

// May be called again at no cost: resetting _fd keeps a later call or the destructor from closing
// a descriptor number since reused.
void RawPeer::Close()
{
    if (_fd >= 0) {
        QORCloseSocket(_fd);
        _fd = -1;
    }
}

// Goes straight to the IPv4 loopback address, with no name lookup.
RawPeer ConnectWithoutWaiting(int port)
{
    int fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0, true);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Its outcome is the caller's to see: the connect only starts here.
    if (fd >= 0)
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return RawPeer(fd);
}

RawListener::RawListener()
{
    // Dual-stack first, so "localhost" reaches it whichever family comes first.
    int fd = QOROpenSocket(AF_INET6, SOCK_STREAM, 0);
    if (fd >= 0) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        // IPV6_V6ONLY has to be off before the bind for IPv4 clients to reach this socket. If
        // either step fails, the IPv4 socket below takes over.
        if (QORSetSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0) != 0 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            QORCloseSocket(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            QORCloseSocket(fd);
            fd = -1;
        }
    }
    if (fd < 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0)
            QORCloseSocket(fd);
        return;
    }
    // Both binds leave the port 0, so the system picks a free one, and only getsockname tells
    // which.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    _port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Set last: after a failure _fd is not set here, and Accept checks it before waiting.
    _fd = fd;
}

RawListener::~RawListener()
{
    if (_fd >= 0)
        QORCloseSocket(_fd);
}

// Gives a default RawPeer when no client came in time, so callers check IsOpen.
RawPeer RawListener::Accept(int timeoutMs)
{
    if (_fd < 0 || !WaitReadable(_fd, NowMilliseconds() + timeoutMs))
        return RawPeer();
    int fd;
    do {
        fd = QORAcceptSocket(_fd);
    } while (fd < 0 && QORSocketError() == EINTR);
    // The tests read and write it blocking, bounded by their own deadlines.
    if (fd >= 0)
        QORSetSocketBlocking(fd, true);
    return RawPeer(fd);
}

} // namespace qorvrtest
