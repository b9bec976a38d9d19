#pragma once

// Clients the qorvr-web tests talk with: raw bytes over TCP (for requests
// that no client library would send) and a WebSocket client (a page, or the
// browser's DevTools endpoint).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qorvrwebtest {

// Sends the bytes to 127.0.0.1:port and reads until the server closes or
// the deadline passes; what came back (empty when nothing did).
std::string RawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds deadline = std::chrono::seconds(20));

// As RawExchange, but sends `then` once the answer to `first` has its
// header (as a WebSocket client sends frames only after the 101).
std::string RawExchangeAfterHeader(int port, const std::string& first, const std::string& then,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A connected TCP socket to 127.0.0.1:port, -1 when it cannot connect.
int ConnectLoopback(int port);

// A WebSocket client on loopback; every read is bounded by its deadline.
class WebSocketClient {
public:
    WebSocketClient();
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Opens ws://127.0.0.1:port<target>; false when the handshake fails.
    bool Connect(int port, const std::string& target);
    bool Send(const std::string& text);
    // The next whole message, or nothing on a close, an error or the deadline.
    std::optional<std::string> Read(std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // Messages larger than this fail the read (the DevTools screenshots are large).
    void SetReadLimit(size_t bytes);

private:
    struct Connection;
    std::unique_ptr<Connection> _connection;
};

} // namespace qorvrwebtest
