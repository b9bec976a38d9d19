// qorvr-web's server on its own: files by name only, batches to pages,
// pages that stop reading, and requests and frames no page should send.

#include "WebServer.h"
#include "WebTestClient.h"

#include "QORSocketCalls.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using qorvrtest::WaitUntil;
using qorvrwebtest::ConnectLoopback;
using qorvrwebtest::RawExchange;
using qorvrwebtest::WebSocketClient;

namespace {

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer(WebServer::Limits{}); }

    void StartServer(WebServer::Limits limits)
    {
        PageFiles files;
        files.Put("/index.html", "text/html; charset=utf-8", "<p>the page</p>");
        files.Put("/app.js", "text/javascript; charset=utf-8", "// script");
        _server = std::make_unique<WebServer>(std::move(files), limits);
        std::string error;
        ASSERT_TRUE(_server->Listen("127.0.0.1", 0, &error)) << error;
        _server->Start();
        _port = _server->Port();
    }

    std::string Get(const std::string& target)
    {
        return RawExchange(_port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    }

    // The server still answers a plain request with the page.
    void ExpectStillServing()
    {
        const std::string answer = Get("/");
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
        EXPECT_NE(std::string::npos, answer.find("<p>the page</p>"));
    }

    std::unique_ptr<WebServer> _server;
    int _port = 0;
};

} // namespace

// Only the names of the page are served: "/" is index.html, anything else
// (paths that climb out, encoded ones, absolute file names) is 404; only GET
// and HEAD are allowed.
TEST_F(WebServerTest, ServesThePageByNameOnly)
{
    const std::string page = Get("/");
    EXPECT_EQ(0u, page.rfind("HTTP/1.1 200", 0)) << page;
    EXPECT_NE(std::string::npos, page.find("Content-Type: text/html; charset=utf-8"));
    EXPECT_NE(std::string::npos, Get("/app.js?v=1").find("// script"));
    for (const char* target : {"/../../etc/passwd", "/%2e%2e/etc/passwd", "/etc/passwd", "//app.js", "/app.js/",
                               "/index.html%00", "http://x/index.html"})
        EXPECT_EQ(0u, Get(target).rfind("HTTP/1.1 404", 0)) << target;
    const std::string head = RawExchange(_port, "HEAD /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(0u, head.rfind("HTTP/1.1 200", 0)) << head;
    EXPECT_EQ(std::string::npos, head.find("// script"));
    const std::string post =
        RawExchange(_port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nab");
    EXPECT_EQ(0u, post.rfind("HTTP/1.1 405", 0)) << post;
}

// Requests no browser sends are answered with an error (or the connection
// closed), within bounds, and the server serves on.
TEST_F(WebServerTest, MalformedRequestsAreAnsweredAndBounded)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* status; // empty: closing without an answer is right too
    };
    const std::vector<Case> cases = {
        {"not HTTP", "\x16\x03\x01\x02\x00garbage\r\n\r\n", "HTTP/1.1 400"},
        {"a bad method token", "G(T / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"a header past the bound", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"a body past the bound", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n",
         "HTTP/1.1 413"},
        {"a bad content length", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400"},
        {"a bad chunk", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
        {"a request cut off", "GET / HTTP/1.1\r\nHo", ""},
        {"a WebSocket upgrade elsewhere",
         "GET /other HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "HTTP/1.1 404"},
        {"a WebSocket upgrade with no key",
         "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        std::string bytes = c.bytes;
        if (std::string(c.what) == "a request cut off") {
            // The server waits no longer than its request time-out.
            const int fd = ConnectLoopback(_port);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(static_cast<long>(bytes.size()), QORSend(fd, bytes.data(), bytes.size()));
            QORShutdownSocket(fd);
            char byte = 0;
            EXPECT_GE(1, QORReceive(fd, &byte, 1)) << c.what;
            QORCloseSocket(fd);
            continue;
        }
        const std::string answer = RawExchange(_port, bytes);
        EXPECT_EQ(0u, answer.rfind(c.status, 0)) << c.what << ": " << answer.substr(0, 80);
    }
    ExpectStillServing();
}

// Each batch published reaches every page whole and in order; a page's
// "rebuild" reaches the host once.
TEST_F(WebServerTest, PagesGetTheBatchesAndCanAskForARebuild)
{
    WebSocketClient first;
    WebSocketClient second;
    ASSERT_TRUE(first.Connect(_port, "/ws"));
    ASSERT_TRUE(second.Connect(_port, "/ws"));
    ASSERT_TRUE(WaitUntil([&] { return _server->PageCount() == 2; }));
    const std::string large(300000, 'x');
    _server->Publish("{\"n\":1,\"pad\":\"" + large + "\"}");
    for (WebSocketClient* page : {&first, &second}) {
        std::optional<std::string> batch = page->Read();
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ("{\"n\":1,\"pad\":\"" + large + "\"}", *batch);
    }
    // Batches published faster than the server thread or a page takes them
    // all come, in order: they wait within the bounds instead of replacing
    // each other.
    for (int n = 10; n < 16; ++n)
        _server->Publish("{\"n\":" + std::to_string(n) + "}");
    for (WebSocketClient* page : {&first, &second})
        for (int n = 10; n < 16; ++n)
            EXPECT_EQ("{\"n\":" + std::to_string(n) + "}", page->Read().value_or("nothing"));
    EXPECT_EQ(0, _server->SkippedBatches());
    EXPECT_FALSE(_server->TakeRebuildRequest());
    ASSERT_TRUE(first.Send("rebuild"));
    EXPECT_TRUE(WaitUntil([&] { return _server->TakeRebuildRequest(); }));
    EXPECT_FALSE(_server->TakeRebuildRequest());
    // A page that connects later gets the newest batch at once.
    _server->Publish("{\"n\":2}");
    WebSocketClient late;
    ASSERT_TRUE(late.Connect(_port, "/ws"));
    std::optional<std::string> batch = late.Read();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ("{\"n\":2}", *batch);
}

// A page that stops reading skips batches (past the bound on those waiting
// behind the one in flight), then is dropped; a page that reads gets the
// newest batch all along.
TEST_F(WebServerTest, APageThatStopsReadingSkipsBatchesThenIsDropped)
{
    // Long enough for several batches to come while one waits, however slow
    // the machine (a batch coming after the timeout drops the page before it
    // can skip); the test still ends as soon as the page is dropped.
    WebServer::Limits limits;
    limits.stalledPageTimeoutMs = 2000;
    _server.reset();
    StartServer(limits);
    WebSocketClient frozen;
    WebSocketClient reader;
    ASSERT_TRUE(frozen.Connect(_port, "/ws"));
    ASSERT_TRUE(reader.Connect(_port, "/ws"));
    ASSERT_TRUE(WaitUntil([&] { return _server->PageCount() == 2; }));
    const std::string pad(1 << 20, 'p');
    int published = 0;
    std::string last;
    // Publishes until the frozen page has been dropped; the reader keeps up.
    const bool dropped = WaitUntil([&] {
        last = "{\"n\":" + std::to_string(++published) + ",\"pad\":\"" + pad + "\"}";
        _server->Publish(last);
        std::optional<std::string> batch = reader.Read();
        return batch && _server->PageCount() == 1;
    });
    ASSERT_TRUE(dropped) << "pages " << _server->PageCount() << " after " << published << " batches, "
                         << _server->SkippedBatches() << " skipped";
    EXPECT_GT(_server->SkippedBatches(), 0);
    _server->Publish("{\"n\":\"last\"}");
    EXPECT_TRUE(WaitUntil([&] {
        std::optional<std::string> batch = reader.Read();
        return batch && *batch == "{\"n\":\"last\"}";
    }));
}

// Frames no browser sends (unmasked, oversized, unknown opcodes) close that
// page's socket; other pages and the server go on.
TEST_F(WebServerTest, MalformedFramesCloseThatPageOnly)
{
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const std::string mask = "\x01\x02\x03\x04";
    struct Case {
        const char* what;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {"an unmasked text frame", std::string("\x81\x05hello", 7)},
        {"a message past the bound", std::string("\x81\xFF", 2) + std::string("\x00\x00\x00\x00\x00\x10\x00\x00", 8) + mask},
        {"an unknown opcode", std::string("\x83\x80", 2) + mask},
        {"reserved bits set", std::string("\xF1\x80", 2) + mask},
        {"a control frame in pieces", std::string("\x09\x80", 2) + mask},
        {"a 64-bit length with the top bit", std::string("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x00", 10) + mask},
    };
    WebSocketClient bystander;
    ASSERT_TRUE(bystander.Connect(_port, "/ws"));
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = qorvrwebtest::RawExchangeAfterHeader(_port, upgrade, c.frame);
        EXPECT_EQ(0u, answer.rfind("HTTP/1.1 101", 0)) << c.what;
        // The server closed the page, well before the exchange's deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
    }
    EXPECT_TRUE(WaitUntil([&] { return _server->PageCount() == 1; }));
    _server->Publish("{\"still\":true}");
    std::optional<std::string> batch = bystander.Read();
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ("{\"still\":true}", *batch);
    ExpectStillServing();
}

// Past the bound of pages, one more is refused with 503; once one goes, a
// new one is taken.
TEST_F(WebServerTest, PagesPastTheBoundAreRefused)
{
    WebServer::Limits limits;
    limits.maxPages = 2;
    _server.reset();
    StartServer(limits);
    auto one = std::make_unique<WebSocketClient>();
    WebSocketClient two;
    ASSERT_TRUE(one->Connect(_port, "/ws"));
    ASSERT_TRUE(two.Connect(_port, "/ws"));
    ASSERT_TRUE(WaitUntil([&] { return _server->PageCount() == 2; }));
    WebSocketClient three;
    EXPECT_FALSE(three.Connect(_port, "/ws"));
    one.reset();
    EXPECT_TRUE(WaitUntil([&] {
        WebSocketClient again;
        return again.Connect(_port, "/ws");
    }));
}

// A port another server listens on is refused, in Linux's words on every
// platform (on Windows, SO_REUSEADDR would have let the second one take it).
TEST_F(WebServerTest, APortInUseIsRefused)
{
    WebServer second(PageFiles{}, WebServer::Limits{});
    std::string error;
    EXPECT_FALSE(second.Listen("127.0.0.1", _port, &error));
    EXPECT_EQ("cannot listen on 127.0.0.1 port " + std::to_string(_port) + ": Address already in use", error);
    ExpectStillServing();
}
