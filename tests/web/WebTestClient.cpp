// The tests' TCP and WebSocket clients of qorvr-web and of the browser.

#include "WebTestClient.h"

#include "QORSocketCalls.h"

#include <utility> // before Boost 1.74's asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace qorvrwebtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Talks to a server on loopback in two ways. The raw exchanges open a fresh socket, send the bytes
// as given and collect what comes back up to one end time, so a failure shows as a short or empty
// answer. WebSocketClient drives a Beast stream instead: Connect has to succeed before Send or
// Read is of use, and Read runs the io_context only within its own call, so nothing happens on the
// connection between calls.
int ConnectLoopback(int port)
{
    const int fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (QORConnectSocket(fd, reinterpret_cast<sockaddr*>(&address), sizeof address, -1) != 0) {
        QORCloseSocket(fd);
        return -1;
    }
    return fd;
}

namespace {

// Reads into answer until the server closes, the deadline passes or (when
// asked) the header of an answer is complete.
void ReadAnswer(int fd, std::string* answer, std::chrono::steady_clock::time_point end, bool untilHeader)
{
    // The whole answer is searched, not the newest piece, because the blank line that ends a
    // header can be split over two receives.
    while (!untilHeader || answer->find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        QORPollEntry readable{fd, POLLIN, 0};
        // Less than a whole millisecond left counts as passed. The test also keeps a negative
        // timeout, which poll() takes as no limit, from being handed on.
        if (left.count() <= 0 || QORPollSockets(&readable, 1, static_cast<int>(left.count())) <= 0)
            return;
        char buffer[4096];
        const long got = QORReceive(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        answer->append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

std::string RawExchangeAfterHeader(int port, const std::string& first, const std::string& then,
                                   std::chrono::milliseconds deadline)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return "";
    // One end time serves both reads: of 20 s, a header that takes 15 s leaves 5 s for the rest.
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::string answer;
    // A server that answers early may close before all is sent: that is fine.
    (void)QORSend(fd, first.data(), first.size());
    if (!then.empty()) {
        ReadAnswer(fd, &answer, end, true);
        (void)QORSend(fd, then.data(), then.size());
    }
    ReadAnswer(fd, &answer, end, false);
    QORCloseSocket(fd);
    return answer;
}

std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds deadline)
{
    return RawExchangeAfterHeader(port, bytes, "", deadline);
}

// The stream refers to io, so io is declared first and destroyed last.
struct WebSocketClient::Connection {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
};

WebSocketClient::WebSocketClient() : _connection(std::make_unique<Connection>()) {}

WebSocketClient::~WebSocketClient()
{
    beast::error_code ignored;
    _connection->ws.next_layer().close(ignored);
}

bool WebSocketClient::Connect(int port, const std::string& target)
{
    beast::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    _connection->ws.next_layer().connect(endpoint, error);
    if (error)
        return false;
    _connection->ws.handshake("127.0.0.1:" + std::to_string(port), target, error);
    return !error;
}

bool WebSocketClient::Send(const std::string& text)
{
    beast::error_code error;
    _connection->ws.text(true);
    _connection->ws.write(asio::buffer(text), error);
    return !error;
}

void WebSocketClient::SetReadLimit(size_t bytes)
{
    _connection->ws.read_message_max(bytes);
}

std::optional<std::string> WebSocketClient::Read(std::chrono::milliseconds deadline)
{
    Connection& c = *_connection;
    c.buffer.clear();
    std::optional<std::string> message;
    bool done = false;
    // The handler writes to locals of Read by reference, so it must have run before Read returns;
    // the branch for the deadline sees to that.
    c.ws.async_read(c.buffer, [&](beast::error_code error, std::size_t) {
        done = true;
        if (!error)
            message = beast::buffers_to_string(c.buffer.data());
    });
    // A context that ran out of work stays stopped, and run_for would return at once without this.
    c.io.restart();
    c.io.run_for(deadline);
    if (!done) {
        // The deadline passed: the pending read ends with the socket.
        beast::error_code ignored;
        c.ws.next_layer().close(ignored);
        c.io.restart();
        // Runs the handler of the cancelled read while its locals still exist. The socket is
        // closed by now, so a client that missed a deadline has to be replaced, not read again.
        c.io.run();
    }
    return message;
}

} // namespace qorvrwebtest
