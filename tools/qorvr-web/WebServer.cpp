// The page's HTTP and WebSocket server (Boost.Beast on one thread of its
// own): page files by name, batches to every page, bounded everywhere.

#include "WebServer.h"

#include "WebListener.h"

#include <utility> // before Boost 1.74's asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class PageSession;

// Members that sessions use are declared before the io_context, so they
// outlive the handlers (and sessions) that the io_context destroys last.
struct WebServer::State {
    PageFiles files;
    Limits limits;
    std::atomic<int> connections{0};
    std::atomic<int> pages{0};
    std::atomic<bool> rebuild{false};
    std::atomic<long long> skipped{0};
    std::mutex latestMutex; // guards latest, pending, pendingBytes and deliveryPosted
    std::shared_ptr<const std::string> latest;
    // Published and not yet handed to the pages, oldest first (as bounded
    // as a page's waiting batches: the server thread may lag as a page may).
    std::deque<std::shared_ptr<const std::string>> pending;
    size_t pendingBytes = 0;
    bool deliveryPosted = false;
    std::vector<std::weak_ptr<PageSession>> sessions; // server thread only
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;
    int port = 0;

    void Accept();
    void Deliver();
};

namespace {

// Counts a connection for as long as it lives.
class ConnectionCount {
public:
    explicit ConnectionCount(std::atomic<int>& count) : _count(count) { ++_count; }
    ~ConnectionCount() { --_count; }
    ConnectionCount(const ConnectionCount&) = delete;
    ConnectionCount& operator=(const ConnectionCount&) = delete;

private:
    std::atomic<int>& _count;
};

// Status of an HTTP request that could not be read as one.
http::status StatusOfBadRequest(const beast::error_code& error)
{
    if (error == http::error::header_limit)
        return http::status::request_header_fields_too_large;
    if (error == http::error::body_limit)
        return http::status::payload_too_large;
    return http::status::bad_request;
}

bool IsHttpParseError(const beast::error_code& error)
{
    return error.category() == http::make_error_code(http::error::bad_method).category() &&
           error != http::error::end_of_stream && error != http::error::partial_message;
}

// Drops the oldest batches until at most the bounds are left waiting (the
// newest always stays); gives how many went.
long long TrimToBounds(std::deque<std::shared_ptr<const std::string>>& waiting, size_t& bytes,
                       const WebServer::Limits& limits)
{
    long long dropped = 0;
    while (waiting.size() > 1 &&
           (waiting.size() > static_cast<size_t>(limits.waitingBatches) || bytes > limits.waitingBytes)) {
        bytes -= waiting.front()->size();
        waiting.pop_front();
        ++dropped;
    }
    return dropped;
}

} // namespace

// One page's WebSocket: batches out, the rare request in.
class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(WebServer::State& state, tcp::socket socket)
        : _state(state), _count(state.connections), _ws(std::move(socket))
    {
    }

    ~PageSession()
    {
        if (_accepted)
            --_state.pages;
    }

    void Accept(http::request<http::string_body> request)
    {
        _ws.read_message_max(_state.limits.messageBytes);
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::milliseconds(_state.limits.requestTimeoutMs);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        _ws.set_option(timeouts);
        _ws.async_accept(request, [self = shared_from_this()](beast::error_code error) { self->OnAccepted(error); });
    }

    // A new batch: sent now, or after those before it; past the bounds on
    // waiting batches the oldest waiting one is skipped.
    void Deliver(const std::shared_ptr<const std::string>& batch)
    {
        if (!_accepted || _closed)
            return;
        if (!_writing) {
            Write(batch);
            return;
        }
        if (Stalled()) {
            Drop();
            return;
        }
        _waitingBytes += batch->size();
        _waiting.push_back(batch);
        _state.skipped += TrimToBounds(_waiting, _waitingBytes, _state.limits);
    }

private:
    void OnAccepted(const beast::error_code& error)
    {
        if (error)
            return;
        _accepted = true;
        ++_state.pages;
        _state.sessions.push_back(weak_from_this());
        Read();
        // The newest batch at once, unless batches wait to be handed over:
        // those come to this page too, the newest among them.
        std::shared_ptr<const std::string> latest;
        {
            std::lock_guard<std::mutex> hold(_state.latestMutex);
            if (_state.pending.empty())
                latest = _state.latest;
        }
        if (latest)
            Deliver(latest);
    }

    void Read()
    {
        _ws.async_read(_incoming, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->OnRead(error);
        });
    }

    void OnRead(const beast::error_code& error)
    {
        // A page that closed, or broke the protocol, goes at once: no
        // waiting on a misbehaving peer for its half of a close.
        if (error) {
            Drop();
            return;
        }
        if (_ws.got_text() && beast::buffers_to_string(_incoming.data()) == "rebuild")
            _state.rebuild = true;
        _incoming.consume(_incoming.size());
        Read();
    }

    void Write(const std::shared_ptr<const std::string>& batch)
    {
        _writing = true;
        _inFlight = batch;
        _writeStarted = std::chrono::steady_clock::now();
        _ws.text(true);
        _ws.async_write(asio::buffer(*_inFlight), [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->OnWritten(error);
        });
    }

    void OnWritten(const beast::error_code& error)
    {
        _writing = false;
        _inFlight.reset();
        if (error) {
            _closed = true;
            return;
        }
        if (!_waiting.empty() && !_closed) {
            std::shared_ptr<const std::string> next = std::move(_waiting.front());
            _waiting.pop_front();
            _waitingBytes -= next->size();
            Write(next);
        }
    }

    bool Stalled() const
    {
        return std::chrono::steady_clock::now() - _writeStarted >
               std::chrono::milliseconds(_state.limits.stalledPageTimeoutMs);
    }

    // A page that took nothing for so long goes: its socket closes, which
    // ends the write and the read it has pending. They are cancelled first:
    // under Wine a close alone left a send that was waiting for room pending
    // for ever, and with it the session, still counted among the pages.
    void Drop()
    {
        _closed = true;
        _waiting.clear();
        _waitingBytes = 0;
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().cancel(ignored);
        beast::get_lowest_layer(_ws).socket().close(ignored);
    }

    WebServer::State& _state;
    ConnectionCount _count;
    websocket::stream<beast::tcp_stream> _ws;
    beast::flat_buffer _incoming;
    std::shared_ptr<const std::string> _inFlight;
    std::deque<std::shared_ptr<const std::string>> _waiting; // oldest first
    size_t _waitingBytes = 0;
    std::chrono::steady_clock::time_point _writeStarted;
    bool _accepted = false;
    bool _writing = false;
    bool _closed = false;
};

namespace {

// One HTTP connection: requests read whole within bounds, each answered;
// an upgrade to /ws hands the socket to a PageSession.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(WebServer::State& state, tcp::socket socket)
        : _state(state), _count(state.connections), _stream(std::move(socket))
    {
    }

    void Read()
    {
        _parser.emplace();
        _parser->header_limit(_state.limits.headerBytes);
        _parser->body_limit(_state.limits.bodyBytes);
        _stream.expires_after(std::chrono::milliseconds(_state.limits.requestTimeoutMs));
        http::async_read(_stream, _buffer, *_parser, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->OnRead(error);
        });
    }

private:
    void OnRead(const beast::error_code& error)
    {
        if (error) {
            if (IsHttpParseError(error))
                Answer(StatusOfBadRequest(error), "text/plain; charset=utf-8", "bad request\n", false, true);
            else
                Close();
            return;
        }
        http::request<http::string_body> request = _parser->release();
        if (websocket::is_upgrade(request)) {
            Upgrade(std::move(request));
            return;
        }
        Serve(request);
    }

    void Upgrade(http::request<http::string_body> request)
    {
        if (request.target() != "/ws") {
            Answer(http::status::not_found, "text/plain; charset=utf-8", "no such page\n", false, true);
            return;
        }
        if (_state.pages >= _state.limits.maxPages) {
            Answer(http::status::service_unavailable, "text/plain; charset=utf-8", "too many pages open\n", false,
                   true);
            return;
        }
        _stream.expires_never();
        auto page = std::make_shared<PageSession>(_state, _stream.release_socket());
        page->Accept(std::move(request));
    }

    void Serve(const http::request<http::string_body>& request)
    {
        const bool keepAlive = request.keep_alive();
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            Answer(http::status::method_not_allowed, "text/plain; charset=utf-8", "only GET and HEAD\n", false,
                   !keepAlive);
            return;
        }
        const PageFiles::File* file = _state.files.Find(std::string(request.target()));
        if (!file) {
            Answer(http::status::not_found, "text/plain; charset=utf-8", "no such file\n", head, !keepAlive);
            return;
        }
        Answer(http::status::ok, file->contentType, file->body, head, !keepAlive);
    }

    void Answer(http::status status, const std::string& type, const std::string& body, bool head, bool close)
    {
        _response = {};
        _response.result(status);
        _response.version(11);
        _response.set(http::field::server, "qorvr-web");
        _response.set(http::field::content_type, type);
        _response.set(http::field::cache_control, "no-store");
        _response.set("X-Content-Type-Options", "nosniff");
        _response.keep_alive(!close);
        _response.body() = head ? std::string() : body;
        _response.content_length(body.size());
        _closeAfter = close;
        http::async_write(_stream, _response, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->OnWritten(error);
        });
    }

    void OnWritten(const beast::error_code& error)
    {
        if (error || _closeAfter) {
            Close();
            return;
        }
        Read();
    }

    void Close()
    {
        beast::error_code ignored;
        _stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        _stream.close();
    }

    WebServer::State& _state;
    ConnectionCount _count;
    beast::tcp_stream _stream;
    beast::flat_buffer _buffer{8192};
    std::optional<http::request_parser<http::string_body>> _parser;
    http::response<http::string_body> _response;
    bool _closeAfter = false;
};

} // namespace

void WebServer::State::Accept()
{
    acceptor.async_accept(io, [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted)
            return;
        if (!error && connections < limits.maxConnections)
            std::make_shared<HttpSession>(*this, std::move(socket))->Read();
        Accept();
    });
}

void WebServer::State::Deliver()
{
    std::deque<std::shared_ptr<const std::string>> batches;
    {
        std::lock_guard<std::mutex> hold(latestMutex);
        batches.swap(pending);
        pendingBytes = 0;
        deliveryPosted = false;
    }
    std::vector<std::weak_ptr<PageSession>> alive;
    for (const std::weak_ptr<PageSession>& weak : sessions)
        if (std::shared_ptr<PageSession> session = weak.lock()) {
            for (const std::shared_ptr<const std::string>& batch : batches)
                session->Deliver(batch);
            alive.push_back(weak);
        }
    sessions.swap(alive);
}

WebServer::WebServer(PageFiles files, Limits limits) : _state(std::make_shared<State>())
{
    _state->files = std::move(files);
    _state->limits = limits;
}

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Listen(const std::string& address, int port, std::string* error)
{
    beast::error_code failure;
    const asio::ip::address ip = asio::ip::make_address(address, failure);
    if (failure) {
        *error = "'" + address + "' is not a numeric IPv4 or IPv6 address";
        return false;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = _state->acceptor;
    if (acceptor.open(endpoint.protocol(), failure) || PrepareWebListener(acceptor, endpoint, failure) ||
        acceptor.bind(endpoint, failure) || acceptor.listen(asio::socket_base::max_listen_connections, failure)) {
        *error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + WebListenErrorText(failure);
        beast::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    _state->port = acceptor.local_endpoint().port();
    return true;
}

int WebServer::Port() const
{
    return _state->port;
}

void WebServer::Start()
{
    if (_state->thread.joinable() || !_state->acceptor.is_open())
        return;
    _state->Accept();
    _state->thread = std::thread([state = _state.get()] { state->io.run(); });
}

void WebServer::Stop()
{
    if (!_state->thread.joinable())
        return;
    _state->io.stop();
    _state->thread.join();
}

void WebServer::Publish(const std::string& batch)
{
    auto shared = std::make_shared<const std::string>(batch);
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(_state->latestMutex);
        _state->latest = shared;
        _state->pending.push_back(std::move(shared));
        _state->pendingBytes += batch.size();
        _state->skipped += TrimToBounds(_state->pending, _state->pendingBytes, _state->limits);
        post = !_state->deliveryPosted;
        _state->deliveryPosted = true;
    }
    // One delivery waits at most: it hands over every batch pending when it runs.
    if (post)
        asio::post(_state->io, [state = _state.get()] { state->Deliver(); });
}

bool WebServer::TakeRebuildRequest()
{
    return _state->rebuild.exchange(false);
}

int WebServer::PageCount() const
{
    return _state->pages;
}

long long WebServer::SkippedBatches() const
{
    return _state->skipped;
}
