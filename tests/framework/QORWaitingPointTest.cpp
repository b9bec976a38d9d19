/*
 * Checks a waiting point whose Wait gives 0 once Broadcast has been called and something else when
 * its time in milliseconds runs out first. A time of -1 waits without limit. The broadcast stays
 * in force for later waiters until Reset.
 */
#include "QORWaitingPoint.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using qorvrtest::WaitUntil;

TEST(QORWaitingPoint, BroadcastReleasesEveryWaiterOfAnUnboundedWait)
{
    QORWaitingPoint point(0, -1);
    const int waiters = 3;
    std::atomic<int> waiting{0};
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            // Counted before Wait is entered, so a thread may not be waiting yet when the
            // broadcast comes. It is released all the same, because the broadcast is remembered.
            ++waiting;
            if (point.Wait(-1) == 0)
                ++released;
        });
    ASSERT_TRUE(WaitUntil([&] { return waiting.load() == waiters; }));
    EXPECT_EQ(released.load(), 0);
    point.Broadcast();
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(released.load(), waiters);
}

TEST(QORWaitingPoint, BoundedWaitRunsOutWithoutBroadcast)
{
    QORWaitingPoint point;
    EXPECT_NE(point.Wait(0), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(point.Wait(50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(QORWaitingPoint, BroadcastIsRememberedUntilReset)
{
    QORWaitingPoint point;
    point.Broadcast();
    EXPECT_EQ(point.Wait(0), 0);
    EXPECT_EQ(point.Wait(-1), 0);
    point.Reset();
    EXPECT_NE(point.Wait(10), 0);
}
