/*
 * Gives a harness both ends of a stream: a socket pair whose far end is fed in one go, or a
 * scripted server on its own thread for code that connects by itself. With a pair, the input goes
 * in through FeedAndEnd before the code under test runs, and ReadUntilClosed collects the answer
 * afterwards. WireModel reads the same bytes independently, so that a harness can work out the
 * expected result and pass the comparison to Check. PrepareProcess comes first, as it sets the
 * time-out and name look-up for the whole process.
 */
#include "FuzzSupport.h"

#include "QORNetwork.h"
#include "QORSockets.h"
#include "QORTrace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace qorvrfuzz {

namespace {

int NumericOrLocalhost(const char* name, QORAddressText* addresses, int max)
{
    if (name && std::strcmp(name, "localhost") == 0 && max > 0) {
        std::strcpy(addresses[0], "127.0.0.1");
        return 1;
    }
    return QORGetNumericHostAddresses(name, addresses, max);
}

// One listener for every loopback pair of the process.
int LoopbackListener(sockaddr_in* address)
{
    static sockaddr_in bound{};
    static int fd = [] {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so bind lets the kernel choose a free one; getsockname below writes
        // the chosen port back into bound for callers to connect to.
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof bound;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            std::perror("loopback listener");
            std::abort();
        }
        return listener;
    }();
    *address = bound;
    return fd;
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

void PrepareProcess()
{
    static bool prepared = [] {
        QORSockets::SetIOTimeout(kIOTimeoutMs);
        QORTrace::SetCaptureHook([](const char*, const char*) {}, false);
        QORSetHostAddressLookup(NumericOrLocalhost);
        return true;
    }();
    (void)prepared;
}

Pair::~Pair()
{
    // After TakeNear the near end is -1 and is skipped here, so a descriptor that has a new owner
    // is not closed twice.
    CloseIfOpen(near);
    CloseIfOpen(far);
}

int Pair::TakeNear()
{
    int fd = near;
    near = -1;
    return fd;
}

bool MakeLocalPair(Pair* pair)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // Room for all a harness feeds and all the code under test writes back,
    // as nobody reads either side while the other works.
    int room = 1 << 20;
    for (int fd : fds) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    pair->near = fds[0];
    pair->far = fds[1];
    return true;
}

bool MakeLoopbackPair(Pair* pair)
{
    sockaddr_in address{};
    int listener = LoopbackListener(&address);
    // Stored in the pair before anything can fail, so the destructor closes it on every early
    // return. The kernel completes the connection from the listen backlog, which lets one thread
    // connect first and accept later.
    pair->far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pair->far < 0 || ::connect(pair->far, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (::getsockname(pair->far, reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return false;
    // Another process may connect to the listener's port (a test that took it
    // for a closed one): only our own connection is the pair's near end.
    for (;;) {
        sockaddr_in peer{};
        length = sizeof peer;
        pair->near = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (pair->near < 0)
            return false;
        if (peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr)
            return true;
        // Closes the stranger before the next accept overwrites near, which would leak its
        // descriptor.
        CloseIfOpen(pair->near);
    }
}

size_t FeedAndEnd(int fd, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        // Without MSG_DONTWAIT a full socket would block forever, as the reader only starts after
        // this returns. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        ssize_t written = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        break; // full: the rest is not fed
    }
    ::shutdown(fd, SHUT_WR);
    return sent;
}

std::string ReadUntilClosed(int fd, std::string* ending)
{
    std::string bytes;
    std::string how;
    char buffer[4096];
    for (;;) {
        pollfd wanted{fd, POLLIN, 0};
        // The time-out starts anew on each turn, so it limits the silence between arrivals and not
        // the whole read.
        int ready = ::poll(&wanted, 1, kIOTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            how = ready == 0 ? "timed out" : std::strerror(errno);
            break;
        }
        ssize_t received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received > 0) {
            bytes.append(buffer, static_cast<size_t>(received));
            continue;
        }
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        how = received == 0 ? "closed" : std::strerror(errno);
        break;
    }
    if (ending)
        *ending = how;
    return bytes;
}

ScriptedServer::ScriptedServer(qorvrtest::RawListener& listener, std::string greeting, const uint8_t* data,
                               size_t size)
    : _greeting(std::move(greeting)), _thread([this, &listener, data, size] { Serve(listener, data, size); })
{
}

ScriptedServer::~ScriptedServer()
{
    if (_thread.joinable())
        _thread.join();
}

bool ScriptedServer::Finish(std::string* written)
{
    // The join is what makes _written and _served readable without a lock. A second call finds
    // nothing to join and gives the same result.
    if (_thread.joinable())
        _thread.join();
    if (written)
        *written = _written;
    return _served;
}

void ScriptedServer::Serve(qorvrtest::RawListener& listener, const uint8_t* data, size_t size)
{
    // A few tries: a stranger may connect to the listener's port first.
    for (int attempt = 0; attempt < 4; ++attempt) {
        qorvrtest::RawPeer peer = listener.Accept(5 * kIOTimeoutMs);
        if (!peer.IsOpen())
            return;
        peer.SetTimeout(5 * kIOTimeoutMs);
        // Takes exactly the greeting's length, so whatever the client sends after it is left for
        // ReadUntilClosed.
        std::optional<std::string> opening = peer.ReadBytes(_greeting.size());
        if (!opening || *opening != _greeting)
            continue;
        int fd = peer.GetFileDescriptor();
        timeval limit{5 * kIOTimeoutMs / 1000, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        size_t sent = 0;
        while (sent < size) {
            // Blocks, unlike FeedAndEnd, because the client reads at the same time; the limit of 5
            // * 1000 / 1000 = 5 seconds ends a send that makes no progress.
            ssize_t written = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (written > 0)
                sent += static_cast<size_t>(written);
            else if (written < 0 && errno == EINTR)
                continue;
            else
                break; // the client is gone: it read all it wanted
        }
        ::shutdown(fd, SHUT_WR);
        _written = ReadUntilClosed(fd);
        _served = true;
        return;
    }
}

uint32_t BigEndian32(const uint8_t* bytes)
{
    // Each byte is widened before its shift, as a promoted int would overflow for a top byte of
    // 0x80 or more. The bytes 00 00 13 89 give 5001.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

bool WireModel::Fixed(uint8_t type, size_t length, const uint8_t** payload)
{
    // The extra 1 is the type byte, so an int needs 5 bytes left. A failure leaves position alone
    // but sticks, so later calls fail too.
    if (failed || Left() < 1 + length || data[position] != type) {
        failed = true;
        return false;
    }
    *payload = data + position + 1;
    position += 1 + length;
    return true;
}

int WireModel::String(size_t bufferSize, std::string* kept)
{
    kept->clear();
    const uint8_t* header = nullptr;
    if (!Fixed('S', 4, &header))
        return -1;
    uint32_t length = BigEndian32(header);
    if (length > QORSockets::kMaxStringLength || Left() < length) {
        failed = true;
        return -1;
    }
    // One byte is kept back for the closing NUL: 8 characters into a buffer of 7 keep 6 and return
    // 1, while 6 characters fit whole and return 0. The position still moves past the full length,
    // so the next token is read from its start.
    size_t keep = bufferSize > 0 ? std::min<size_t>(length, bufferSize - 1) : 0;
    kept->assign(reinterpret_cast<const char*>(data + position), keep);
    position += length;
    return length > keep ? 1 : 0;
}

std::string WireModel::Word(size_t bufferSize)
{
    std::string kept;
    String(bufferSize, &kept);
    // Going through c_str drops everything from the first NUL on. After a failure the result is
    // empty, so callers look at failed to tell that from an empty string.
    return kept.c_str();
}

int WireModel::Int()
{
    const uint8_t* payload = nullptr;
    return Fixed('I', 4, &payload) ? static_cast<int32_t>(BigEndian32(payload)) : 0;
}

void Check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "qorvr fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace qorvrfuzz
