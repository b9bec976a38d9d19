// The main loop's wake descriptor for a host that waits on it in a poll of
// its own: readable for the bytes of a socket the loop reads itself, as the
// daemon connections' sockets are read with main-loop reading.

#include "QORApplication.h"
#include "QORMainLoop.h"
#include "QORSocketCalls.h"

#include "HostLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Takes what its socket has in the loop's turns, without waiting, as a
// daemon connection read on the loop does.
class SocketReader : public QORLoopWatch {
public:
    explicit SocketReader(int fd) : _fd(fd) {}
    int OnLoopReady() override
    {
        char bytes[64];
        const long got = QORReceive(_fd, bytes, sizeof bytes, false);
        if (got <= 0)
            return 0;
        received.append(bytes, static_cast<size_t>(got));
        return 1;
    }
    std::string received;

private:
    int _fd;
};

struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(QORMakeSocketPair(ends), 0); }
    ~SocketPair()
    {
        QORCloseSocket(ends[0]);
        QORCloseSocket(ends[1]);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

bool Readable(int fd)
{
    QORPollEntry entry{fd, POLLIN, 0};
    return QORPollSockets(&entry, 1, 0) == 1;
}

// The host's own loop: sleeps on the wake descriptor alone, without a
// time-out of its own, then turns the loop without waiting, until the
// reader has the bytes. False when the deadline came first: nothing woke it.
bool HostWaitsFor(QORApplication& application, const SocketReader& reader, size_t bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reader.received.size() < bytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        QORPollEntry entry{application.GetWakeFd(), POLLIN, 0};
        QORPollSockets(&entry, 1, static_cast<int>(left));
        application.ProcessEvents(0);
    }
    return true;
}

// Each wake-up is for work: once the loop has read what woke it, the
// descriptor goes quiet within a few turns (a wake-up may cross the turn
// that already took its bytes).
bool QuietWithinAFewTurns(QORApplication& application)
{
    for (int turn = 0; turn < 4; ++turn) {
        if (!Readable(application.GetWakeFd()))
            return true;
        application.ProcessEvents(0);
    }
    return !Readable(application.GetWakeFd());
}

} // namespace

TEST(QORMainLoop, AHostPollingTheWakeDescriptorGetsEachRecordOfTheSocketsTheLoopReads)
{
    QORMainLoop& loop = QORMainLoop::Get();
    SocketPair first;
    SocketPair second;
    // The second application's wake descriptor works as the first's did,
    // after the first one's end.
    for (int application = 0; application < 2; ++application) {
        SCOPED_TRACE("application " + std::to_string(application));
        QORApplication host("own-poll");
        host.GetWakeFd();
        // Watches that come after the host asked for the descriptor count too.
        SocketReader firstReader(first.ends[0]);
        SocketReader secondReader(second.ends[0]);
        const std::uint64_t firstWatch = loop.AddWatch(first.ends[0], &firstReader);
        const std::uint64_t secondWatch = loop.AddWatch(second.ends[0], &secondReader);
        ASSERT_NE(firstWatch, 0u);
        ASSERT_NE(secondWatch, 0u);
        ASSERT_TRUE(QuietWithinAFewTurns(host));

        // One record at a time, each sent only once the one before was
        // taken: nothing else wakes the host.
        for (int record = 0; record < 6; ++record) {
            SocketPair& pair = record % 2 == 0 ? first : second;
            SocketReader& reader = record % 2 == 0 ? firstReader : secondReader;
            const char byte = static_cast<char>('a' + record);
            ASSERT_EQ(QORSend(pair.ends[1], &byte, 1), 1);
            ASSERT_TRUE(HostWaitsFor(host, reader, static_cast<size_t>(record / 2 + 1))) << "record " << record;
            EXPECT_TRUE(QuietWithinAFewTurns(host)) << "record " << record;
        }
        EXPECT_EQ(firstReader.received, "ace");
        EXPECT_EQ(secondReader.received, "bdf");

        // A watch removed no longer wakes the host; the other one still does.
        loop.RemoveWatch(firstWatch);
        const char late = 'x';
        ASSERT_EQ(QORSend(first.ends[1], &late, 1), 1);
        ASSERT_EQ(QORSend(second.ends[1], &late, 1), 1);
        ASSERT_TRUE(HostWaitsFor(host, secondReader, 4));
        EXPECT_TRUE(QuietWithinAFewTurns(host)) << "the removed socket still has a byte";
        EXPECT_EQ(firstReader.received, "ace");
        loop.RemoveWatch(secondWatch);
        char unread = 0;
        EXPECT_EQ(QORReceive(first.ends[0], &unread, 1), 1);
    }
}

namespace {

std::vector<std::string> turnLog;

void NoteTimeOut(QORCommand*)
{
    turnLog.push_back("time-out");
}

// Reads its socket, arms a time-out as a record's dispatch does, and asks
// for the turn's end.
class TurnEndReader : public SocketReader {
public:
    using SocketReader::SocketReader;
    int OnLoopReady() override
    {
        const size_t before = received.size();
        if (SocketReader::OnLoopReady() == 0)
            return 0;
        turnLog.push_back("read " + received.substr(before));
        QORApplication::MainApplication()->AddTimeOut(0, nullptr, nullptr, &NoteTimeOut);
        QORMainLoop::Get().CallAfterTurn(watch);
        return 1;
    }
    void OnTurnEnd() override { turnLog.push_back("turn end"); }
    std::uint64_t watch = 0;
};

} // namespace

// The work a watch leaves for the turn's end runs after the turn's
// time-outs, where the callbacks of what it read run, and only in a turn
// that asked for it.
TEST(QORMainLoop, AWatchsTurnEndRunsAfterTheTurnsTimeOutsAndOnlyWhenAsked)
{
    QORApplication host("turn-end");
    SocketPair pair;
    TurnEndReader reader(pair.ends[0]);
    reader.watch = QORMainLoop::Get().AddWatch(pair.ends[0], &reader);
    ASSERT_NE(reader.watch, 0u);
    turnLog.clear();
    ASSERT_EQ(QORSend(pair.ends[1], "a", 1), 1);
    ASSERT_TRUE(qorvrtest::PumpUntil(host, [] { return turnLog.size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"read a", "time-out", "turn end"}), turnLog);
    EXPECT_TRUE(QuietWithinAFewTurns(host));
    EXPECT_EQ(turnLog.size(), 3u) << "a turn that did not ask has no turn end";
    QORMainLoop::Get().RemoveWatch(reader.watch);
}
