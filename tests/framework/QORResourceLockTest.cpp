/*
 * Runs real threads against a lock that many readers may share but a writer must hold alone.
 * Atomic counters, raised after a lock is taken and lowered before it is released, record who is
 * inside. The threads only count what they see, and the expectations are checked after all of them
 * have joined.
 */
#include "QORResourceLock.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using qorvrtest::WaitUntil;

TEST(QORResourceLock, SeveralReadersHoldItAtOnce)
{
    QORResourceLock lock;
    const int readers = 3;
    std::atomic<int> inside{0};
    std::atomic<int> sawAllInside{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i)
        threads.emplace_back([&] {
            lock.ReadLock();
            // Each reader stays inside until it sees all three. With a lock that admits one reader
            // at a time the wait ends after 20 seconds and the test fails, rather than hanging.
            ++inside;
            // Only possible if the other readers got in while this one holds it.
            if (WaitUntil([&] { return inside.load() == readers; }, std::chrono::seconds(20)))
                ++sawAllInside;
            lock.ReadUnlock();
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(sawAllInside.load(), readers);
}

TEST(QORResourceLock, AWriterHoldsItAlone)
{
    QORResourceLock lock;
    int guarded = 0; // plain on purpose: a data race here shows under the thread sanitizer
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};

    auto writer = [&] {
        for (int i = 0; i < 2000; ++i) {
            lock.WriteLock();
            if (++writersInside != 1 || readersInside.load() != 0)
                ++violations;
            ++guarded;
            // Lowered before the unlock; afterwards another thread could already be inside and
            // count this writer as a violation.
            --writersInside;
            lock.WriteUnlock();
        }
    };
    auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            lock.ReadLock();
            ++readersInside;
            if (writersInside.load() != 0)
                ++violations;
            // volatile keeps the otherwise unused read from being optimised away.
            volatile int seen = guarded;
            (void)seen;
            --readersInside;
            lock.ReadUnlock();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer);
    threads.emplace_back(writer);
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(violations.load(), 0);
    // Two writers with 2000 rounds each make 4000; overlapping increments could lose some.
    EXPECT_EQ(guarded, 4000);
}
