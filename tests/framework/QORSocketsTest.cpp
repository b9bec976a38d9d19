#include "QORInProcessTransport.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include "QORSocketCalls.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::HexBytes;
using qorvrtest::RawListener;
using qorvrtest::RawPeer;
using qorvrtest::WireDouble;
using qorvrtest::WireInt;
using qorvrtest::WireString;
using qorvrtest::WireStringHeader;
using namespace std::string_literals;

namespace {

// A QORSockets connected to a raw peer that scripts the other end byte by byte.
struct RawLink {
    RawListener listener;
    QORSockets socket;
    RawPeer peer;

    RawLink()
    {
        if (listener.IsListening() && socket.Connect(listener.GetPort(), "localhost") == 0)
            peer = listener.Accept();
    }
    bool IsUp() const { return peer.IsOpen(); }
};

// Two QORSockets, connected through a QORSocketConnector.
struct SocketPair {
    QORSocketConnector connector{0};
    QORSockets client;
    std::unique_ptr<QORSockets> server;

    SocketPair()
    {
        if (connector.Declare() != 0 || client.Connect(connector.GetPort(), "localhost") != 0)
            return;
        QORSockets* accepted = nullptr;
        if (connector.Accept(&accepted) == 0)
            server.reset(accepted);
    }
    bool IsUp() const { return server != nullptr; }
};

uint64_t Bits(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct Token {
    char type;
    std::string text;
    int integer = 0;
    double real = 0.0;
};

Token S(std::string text) { return {'S', std::move(text)}; }
Token I(int value) { return {'I', {}, value}; }
Token D(double value) { return {'D', {}, 0, value}; }

void Write(QORSockets& socket, const Token& token)
{
    if (token.type == 'S')
        socket << token.text.c_str();
    else if (token.type == 'I')
        socket << token.integer;
    else
        socket << token.real;
}

// Reads a token of the expected type into the same shape.
Token Read(QORSockets& socket, char type)
{
    Token token{type, {}};
    if (type == 'S') {
        std::vector<char> buffer(QORSockets::kMaxStringLength + 1);
        socket.ReadString(buffer.data(), buffer.size());
        token.text = buffer.data();
    } else if (type == 'I') {
        socket >> token.integer;
    } else {
        socket >> token.real;
    }
    return token;
}

// A socket bound to a free loopback port, not listening; -1 when none.
int BindLoopback(int* port)
{
    const int fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            QORCloseSocket(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TEST(QORSockets, TokensTravelWholeAndBitExactBothWays)
{
    const std::vector<Token> tokens = {
        S("DAEMON"), S(""), S("h\xc3\xa9llo w\xc3\xb6rld"), S(std::string(QORSockets::kMaxStringLength, 'x')),
        I(0), I(-1), I(42), I(INT_MIN), I(INT_MAX),
        D(0.0), D(-0.0), D(1.5), D(-1e-300), D(std::numeric_limits<double>::denorm_min()),
        D(std::numeric_limits<double>::infinity()), D(-std::numeric_limits<double>::infinity()),
        D(FromBits(0x7ff8000000000123ull)), D(FromBits(0xfff0000000000001ull)),
    };
    SocketPair pair;
    ASSERT_TRUE(pair.IsUp());

    // The server echoes every token; the client writes one and reads it back,
    // so each read also proves the writer flushed before waiting.
    std::thread echo([&] {
        for (const Token& token : tokens)
            Write(*pair.server, Read(*pair.server, token.type));
        pair.server->Flush();
    });
    for (const Token& token : tokens) {
        Write(pair.client, token);
        Token back = Read(pair.client, token.type);
        if (token.type == 'S')
            EXPECT_EQ(back.text, token.text);
        else if (token.type == 'I')
            EXPECT_EQ(back.integer, token.integer);
        else
            EXPECT_EQ(Bits(back.real), Bits(token.real)) << token.real;
    }
    echo.join();
    EXPECT_EQ(pair.client.HasFailed(), 0);
    EXPECT_EQ(pair.server->HasFailed(), 0);
}

TEST(QORSockets, WritesTheFramingByteForByte)
{
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    link.socket << "OK" << "" << -2 << INT_MIN << 1.5 << -0.0;
    ASSERT_EQ(link.socket.Close(), 0);

    const std::string expected("S\0\0\0\x02OK"
                               "S\0\0\0\0"
                               "I\xff\xff\xff\xfe"
                               "I\x80\0\0\0"
                               "D\x3f\xf8\0\0\0\0\0\0"
                               "D\x80\0\0\0\0\0\0\0",
                               7 + 5 + 5 + 5 + 9 + 9);
    std::optional<std::string> wire = link.peer.ReadUntilClosed();
    ASSERT_TRUE(wire);
    EXPECT_EQ(HexBytes(*wire), HexBytes(expected));
    // The test helpers' encoder agrees with the hand-written bytes.
    EXPECT_EQ(HexBytes(WireString("OK") + WireString("") + WireInt(-2) + WireInt(INT_MIN) + WireDouble(1.5) +
                       WireDouble(-0.0)),
              HexBytes(expected));
}

TEST(QORSockets, OverLongStringIsNeverWritten)
{
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    link.socket << "before";
    ASSERT_EQ(link.socket.Flush(), 0);
    link.socket << std::string(QORSockets::kMaxStringLength + 1, 'x').c_str() << 7;
    EXPECT_EQ(link.socket.HasFailed(), 1);
    link.socket.Close();

    std::optional<std::string> wire = link.peer.ReadUntilClosed();
    ASSERT_TRUE(wire);
    EXPECT_EQ(HexBytes(*wire), HexBytes(WireString("before")));
}

TEST(QORSockets, StringLongerThanTheBufferKeepsItsHeadAndTheStreamInStep)
{
    struct Case {
        std::string text;
        size_t bufferSize;
        std::string kept;
        int result;
    };
    const std::vector<Case> cases = {
        {"ABCDEFG", 4, "ABC", 1},
        {"ABC", 4, "ABC", 0},
        {"", 4, "", 0},
        {"AB", 1, "", 1},
        // Longer than the socket's read buffer: the dropped part spans many reads.
        {std::string(QORSockets::kMaxStringLength, 'y'), 8, "yyyyyyy", 1},
    };
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    std::string script;
    for (size_t i = 0; i < cases.size(); ++i)
        script += WireString(cases[i].text) + WireInt(static_cast<int>(i) + 100);
    std::thread sender([&] { link.peer.Send(script); });

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text.substr(0, 10));
        std::vector<char> buffer(cases[i].bufferSize, 'Z');
        EXPECT_EQ(link.socket.ReadString(buffer.data(), buffer.size()), cases[i].result);
        EXPECT_EQ(std::string(buffer.data()), cases[i].kept);
        int next = 0;
        link.socket >> next;
        EXPECT_EQ(next, static_cast<int>(i) + 100);
    }
    sender.join();

    // The array operator deduces the size.
    link.peer.Send(WireString("truncated") + WireInt(5));
    char small[6];
    int after = 0;
    link.socket >> small >> after;
    EXPECT_STREQ(small, "trunc");
    EXPECT_EQ(after, 5);

    // Without a buffer the whole text is dropped (found by fuzzing: it passed
    // a null buffer to memcpy, which UBSan stops on).
    link.peer.Send(WireString("skipped") + WireInt(6));
    EXPECT_EQ(link.socket.ReadString(nullptr, 0), 1);
    link.socket >> after;
    EXPECT_EQ(after, 6);
    EXPECT_EQ(link.socket.HasFailed(), 0);
}

TEST(QORSockets, BrokenInputFailsTheStreamForGood)
{
    struct Case {
        const char* name;
        std::string bytes;
        char readType;
        bool peerCloses;
    };
    const std::vector<Case> cases = {
        {"string where an int is expected", WireString("7"), 'I', false},
        {"int where a string is expected", WireInt(7), 'S', false},
        {"unknown type byte", "X\0\0\0\x01"s, 'D', false},
        // The whole over-long text follows, so only the length check can fail it.
        {"string over 65535 bytes", WireStringHeader(65536) + std::string(65536, 'a'), 'S', false},
        {"length far past any buffer", WireStringHeader(0xffffffffu), 'S', false},
        {"peer closes inside a string", WireStringHeader(10) + "abc", 'S', true},
        {"peer closes inside a string header", "S\0\0"s, 'S', true},
        {"peer closes inside an int", "I\0\1"s, 'I', true},
        {"peer closes inside a double", "D\0\0\0\0"s, 'D', true},
        {"peer closes before a token", "", 'I', true},
    };
    // Valid tokens after the fault: a failed stream must not read them.
    const std::string valid = WireString("next") + WireInt(9) + WireDouble(2.5);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        std::thread sender([&] {
            link.peer.Send(c.peerCloses ? c.bytes : c.bytes + valid);
            if (c.peerCloses)
                link.peer.ShutdownWrite();
        });

        Token first = Read(link.socket, c.readType);
        EXPECT_EQ(first.text, "");
        EXPECT_EQ(first.integer, 0);
        EXPECT_EQ(first.real, 0.0);
        EXPECT_EQ(link.socket.HasFailed(), 1);
        EXPECT_EQ(link.socket.GetFailErrno(), 0) << "the stream's own failure has no system cause";

        char text[16] = "junk";
        int integer = 77;
        double real = 7.7;
        link.socket >> text >> integer >> real;
        EXPECT_STREQ(text, "");
        EXPECT_EQ(integer, 0);
        EXPECT_EQ(real, 0.0);
        EXPECT_NE(link.socket.Wait(0), QORSockets::kReady);

        // Writes are dropped: the peer sees the connection end with no byte.
        link.socket << "late" << 1;
        link.socket.Close();
        sender.join();
        std::optional<std::string> wire = link.peer.ReadUntilClosed();
        ASSERT_TRUE(wire);
        EXPECT_EQ(HexBytes(*wire), "");
    }
}

TEST(QORSockets, WaitTellsReadyFromTimeOutFromPeerClosed)
{
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    EXPECT_EQ(link.socket.Wait(0), QORSockets::kTimedOut);
    EXPECT_EQ(link.socket.Wait(20), QORSockets::kTimedOut);

    link.peer.Send(WireInt(1) + WireInt(2));
    EXPECT_EQ(link.socket.Wait(30000), QORSockets::kReady);
    int value = 0;
    link.socket >> value;
    EXPECT_EQ(value, 1);
    EXPECT_EQ(link.socket.Wait(0), QORSockets::kReady) << "a buffered token is ready";
    link.socket >> value;
    EXPECT_EQ(value, 2);

    link.peer.Close();
    EXPECT_EQ(link.socket.Wait(30000), QORSockets::kPeerClosed);
    EXPECT_EQ(link.socket.Wait(0), QORSockets::kPeerClosed);

    link.socket.Close();
    EXPECT_EQ(link.socket.Wait(0), QORSockets::kError);
}

// Wait bounds the kernel's receive by its own time; the reads around it
// must keep the I/O time-out, and each Wait its own time.
TEST(QORSockets, WaitAndBlockingReadsKeepTheirOwnTimeOuts)
{
    QORSockets::SetIOTimeout(60000);
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    EXPECT_EQ(link.socket.Wait(10), QORSockets::kTimedOut);

    // Late on purpose: a read still bounded by the wait's 10 ms would fail.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        link.peer.Send(WireInt(7));
    });
    int value = 0;
    link.socket >> value;
    late.join();
    EXPECT_EQ(value, 7);
    EXPECT_EQ(link.socket.HasFailed(), 0);

    // After a read under the 60 s time-out, a short Wait is short again.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.socket.Wait(20), QORSockets::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(QORSockets, WaitSendsPendingWritesFirst)
{
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    link.socket << "PING";
    std::thread answer([&] {
        if (link.peer.ReadString() == "PING")
            link.peer.SendString("OK");
    });
    EXPECT_EQ(link.socket.Wait(30000), QORSockets::kReady);
    answer.join();
    char reply[8];
    link.socket >> reply;
    EXPECT_STREQ(reply, "OK");
}

TEST(QORSockets, ReceiveHandsOverBytesUntilThePeerCloses)
{
    RawLink link;
    ASSERT_TRUE(link.IsUp());
    link.peer.Send(WireInt(5) + "tail bytes");
    int value = 0;
    link.socket >> value;
    ASSERT_EQ(value, 5);

    // Bytes already buffered behind the token come first.
    std::string drained;
    char buffer[4];
    int count = -1;
    while (drained.size() < 10) {
        ASSERT_EQ(link.socket.Receive(buffer, sizeof buffer, &count), 0);
        ASSERT_GT(count, 0);
        drained.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ(drained, "tail bytes");

    link.peer.Close();
    EXPECT_NE(link.socket.Receive(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_NE(link.socket.Receive(buffer, sizeof buffer, &count), 0);
}

TEST(QORSockets, SilentPeerFailsABlockingReadAfterTheIOTimeout)
{
    QORSockets::SetIOTimeout(200);
    {
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        int value = 3;
        link.socket >> value;
        EXPECT_EQ(value, 0);
        EXPECT_EQ(link.socket.HasFailed(), 1);
        // The kernel's bound on the read ran out: its cause is kept for the trace.
        EXPECT_TRUE(link.socket.GetFailErrno() == EAGAIN || link.socket.GetFailErrno() == EWOULDBLOCK);
    }
    {
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        link.peer.Send("S\0\0\0\x09" "abc"s);  // a string that never ends
        char text[16] = "junk";
        link.socket >> text;
        EXPECT_STREQ(text, "");
        EXPECT_EQ(link.socket.HasFailed(), 1);
    }
    {
        // The drain loop of an accepting side ends on a silent peer too.
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        char buffer[1024];
        int count = -1;
        EXPECT_NE(link.socket.Receive(buffer, sizeof buffer, &count), 0);
        EXPECT_EQ(count, 0);
    }
}

TEST(QORSockets, DrainEndsWhenThePeerClosesOrAfterTheIOTimeoutInAll)
{
    QORSockets::SetIOTimeout(300);
    {
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        link.peer.Send("what the peer still had to say");
        link.peer.Close();
        EXPECT_EQ(link.socket.DrainUntilClosed(), 0);
    }
    {
        // A peer that never stops writing: no single read times out, yet the
        // drain gives up once the time-out has passed in all.
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        std::atomic<bool> stop{false};
        std::thread writer([&link, &stop] {
            const std::string chunk(512, 'x');
            while (!stop.load() && link.peer.Send(chunk)) {
            }
        });
        EXPECT_EQ(link.socket.DrainUntilClosed(), -1);
        stop.store(true);
        link.socket.Close();
        writer.join();
    }
    {
        RawLink link;
        ASSERT_TRUE(link.IsUp());
        link.peer.Send("bytes");
        EXPECT_EQ(link.socket.DrainUntilClosed([] { return false; }), -1);
    }
}

TEST(QORSockets, ConnectFailsWithoutHanging)
{
    QORSockets::SetIOTimeout(500);
    // A port bound but not listening refuses connections, and stays ours.
    int refusedPort = 0;
    const int holder = BindLoopback(&refusedPort);
    ASSERT_GE(holder, 0);

    QORSockets socket;
    EXPECT_NE(socket.Connect(refusedPort, "127.0.0.1"), 0);
    // The cause is kept, not the EINPROGRESS of the attempt under way.
    EXPECT_EQ(socket.GetFailErrno(), ECONNREFUSED);
    EXPECT_STREQ(socket.GetFailText(), "Connection refused");
    EXPECT_NE(socket.Connect(refusedPort, "localhost"), 0);
    EXPECT_EQ(socket.GetFailErrno(), ECONNREFUSED);
    // A documentation address nobody routes: refused at once or given up on
    // after the time-out, never minutes of kernel retries.
    EXPECT_NE(socket.Connect(9, "192.0.2.1"), 0);
    EXPECT_EQ(socket.GetFileDescriptor(), -1);
    QORCloseSocket(holder);
}

TEST(QORSockets, ConnectThatTimesOutKeepsETIMEDOUT)
{
    QORSockets::SetIOTimeout(300);
    // A listener that never accepts, with the smallest queue: once the queue
    // is full the system drops further handshakes, so a connect times out.
    int port = 0;
    const int listener = BindLoopback(&port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 0), 0);

    std::vector<std::unique_ptr<QORSockets>> queued;
    int cause = 0;
    for (int attempt = 0; attempt < 8 && cause == 0; ++attempt) {
        queued.push_back(std::make_unique<QORSockets>());
        if (queued.back()->Connect(port, "127.0.0.1") != 0)
            cause = queued.back()->GetFailErrno();
    }
    EXPECT_EQ(cause, ETIMEDOUT);
    QORCloseSocket(listener);
}

TEST(QORSockets, IOTimeoutStartsFromTheEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        int expected;
    };
    for (Case c : {Case{nullptr, 10000}, Case{"250", 250}, Case{"0", 0}, Case{"soon", 10000}, Case{"", 10000}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // A fresh process, so the value is read for the first time.
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("QORVRIOTimeout", c.value, 1);
                else
                    unsetenv("QORVRIOTimeout");
                int first = QORSockets::GetIOTimeout();
                QORSockets::SetIOTimeout(123);
                std::_Exit(first == c.expected && QORSockets::GetIOTimeout() == 123 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

namespace {

// The other end of a socket in the same process, scripted: what the socket
// reads comes from incoming, what it writes lands in sent.
struct ScriptedTransport : QORInProcessTransport {
    std::string incoming;
    std::string sent;
    bool readsEnded = false;
    bool refusesWrites = false;
    int endWrites = 0;
    int lastWaitMs = 0;

    bool Send(const unsigned char* bytes, size_t count) override
    {
        if (refusesWrites)
            return false;
        sent.append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }
    long Receive(unsigned char* buffer, size_t capacity, int waitMs) override
    {
        lastWaitMs = waitMs;
        if (incoming.empty())
            return readsEnded ? 0 : kNothingYet;
        const size_t count = std::min(capacity, incoming.size());
        std::memcpy(buffer, incoming.data(), count);
        incoming.erase(0, count);
        return static_cast<long>(count);
    }
    void EndWrites() override { ++endWrites; }
};

} // namespace

// The same tokens, waits and failures as over a connection, without one.
TEST(QORSockets, AnInProcessTransportCarriesTokensWaitsAndFailuresAsAConnection)
{
    QORSockets::SetIOTimeout(250);
    {
        ScriptedTransport end;
        QORSockets socket;
        socket.AdoptTransport(&end);
        socket << "EVENT" << 3 << 0.5;
        EXPECT_EQ(end.sent, "") << "writes are buffered until a read or a flush";
        EXPECT_EQ(socket.Wait(0), QORSockets::kTimedOut);
        EXPECT_EQ(HexBytes(end.sent), HexBytes(WireString("EVENT") + WireInt(3) + WireDouble(0.5)));

        end.incoming = WireString("OK") + WireInt(7);
        EXPECT_EQ(socket.Wait(0), QORSockets::kReady);
        char answer[8];
        int value = 0;
        socket >> answer >> value;
        EXPECT_STREQ(answer, "OK");
        EXPECT_EQ(value, 7);

        // A read with nothing there waits the I/O time-out, then fails.
        socket >> value;
        EXPECT_EQ(end.lastWaitMs, 250);
        EXPECT_EQ(socket.HasFailed(), 1);
        EXPECT_EQ(socket.GetFailErrno(), EAGAIN);
        EXPECT_EQ(socket.Close(), 0);
        EXPECT_EQ(end.endWrites, 1);
        EXPECT_EQ(socket.Wait(0), QORSockets::kError) << "a closed socket lets its transport go";
    }
    {
        // The other end ends the reads: what was there first, then the end.
        ScriptedTransport end;
        end.incoming = WireString("STOP");
        end.readsEnded = true;
        QORSockets socket;
        socket.AdoptTransport(&end);
        char answer[8];
        socket >> answer;
        EXPECT_STREQ(answer, "STOP");
        EXPECT_EQ(socket.Wait(1000), QORSockets::kPeerClosed);
        socket >> answer;
        EXPECT_STREQ(answer, "");
    }
    {
        // Refused writes fail the stream as on a connection the peer closed.
        ScriptedTransport end;
        end.refusesWrites = true;
        QORSockets socket;
        socket.AdoptTransport(&end);
        socket << -1;
        EXPECT_EQ(socket.Flush(), -1);
        EXPECT_EQ(socket.HasFailed(), 1);
        EXPECT_EQ(socket.Wait(0), QORSockets::kPeerClosed);
        socket.Close();
        EXPECT_EQ(end.endWrites, 1);
    }
}
