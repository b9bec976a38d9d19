/*
 * Starts threads through QORThreads and checks their state, id, argument and return code from
 * outside. A body is either a function given to SetFunction or an override of Begin. WaitAtGate
 * publishes what it saw, raises entered and then blocks until the test broadcasts release, which
 * lets a test examine a thread that is surely still running. Classes that override Begin join in
 * their own destructor.
 */
#include "QORThreads.h"
#include "QORWaitingPoint.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using qorvrtest::WaitUntil;

namespace {

// What a thread function saw, and the gate it waits at before returning.
struct Gate {
    std::atomic<void*> argument{nullptr};
    // Stored last in WaitAtGate, so whoever reads 1 also sees the argument and the thread id.
    std::atomic<int> entered{0};
    std::atomic<unsigned int> threadId{0};
    // A Broadcast has to be remembered for a Wait that comes later: a thread may have raised
    // entered without waiting yet, and RunsAgainAfterTheFirstRunEnded opens the gate before the
    // waiting body starts.
    QORWaitingPoint release;
};

int WaitAtGate(void* argument)
{
    Gate* gate = static_cast<Gate*>(argument);
    gate->argument.store(argument);
    gate->threadId.store(QORThreads::GetCurrentThreadId());
    gate->entered.store(1);
    gate->release.Wait(-1);
    return 42;
}

int ReturnSeven(void*)
{
    return 7;
}

// Overrides Begin, as the daemon and broker threads do; joins in its own
// destructor, as such a class must.
class NamedBody : public QORThreads {
public:
    NamedBody(const char* name, void* argument) : QORThreads(name, argument) {}
    // By the time the base destructor runs, seenArgument and seenName are gone and Begin no longer
    // leads here, so waiting there would be too late.
    ~NamedBody() override { Join(); }

    int Begin(void* argument) override
    {
        seenArgument.store(argument);
        char name[32] = {};
        // Asks the system, which proves that the name reached the thread itself and not just the
        // object.
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
        return 5;
    }

    std::atomic<void*> seenArgument{nullptr};
    std::string seenName; // written by the thread, read after Join
};

} // namespace

TEST(QORThreads, FunctionRunsWithTheConstructorsArgumentAndGivesItsResult)
{
    Gate gate;
    QORThreads thread(nullptr, &gate);
    thread.SetFunction(WaitAtGate);
    EXPECT_EQ(thread.IsRunning(), 0);
    ASSERT_EQ(thread.Run(0), 0);

    // Run may return before the body has begun, so the checks wait until it stands at the gate.
    ASSERT_TRUE(WaitUntil([&] { return gate.entered.load() == 1; }));
    EXPECT_NE(thread.IsRunning(), 0);
    EXPECT_EQ(thread.GetStatus(), QORThreads::Running);
    EXPECT_EQ(gate.argument.load(), &gate);
    EXPECT_EQ(thread.GetThreadId(), gate.threadId.load());

    gate.release.Broadcast();
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.IsRunning(), 0);
    EXPECT_EQ(thread.GetStatus(), QORThreads::Ended);
    EXPECT_EQ(thread.GetThreadReturnCode(), 42);
}

TEST(QORThreads, BeginOverrideIsTheBodyAndNamesTheThread)
{
    int datum = 0;
    NamedBody thread("Loop", &datum);
    ASSERT_EQ(thread.Run(0), 0);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.seenArgument.load(), &datum);
    EXPECT_EQ(thread.seenName, "Loop");
    EXPECT_EQ(thread.GetThreadReturnCode(), 5);
}

TEST(QORThreads, JoinWithoutRunAndRunWithoutFunction)
{
    QORThreads idle;
    EXPECT_EQ(idle.Join(), 0);
    EXPECT_EQ(idle.GetStatus(), QORThreads::NeverStarted);
    EXPECT_EQ(idle.GetThreadId(), 0u);

    QORThreads empty;
    // Run succeeds even without a function; the missing body shows only in the return code of -1.
    ASSERT_EQ(empty.Run(0), 0);
    EXPECT_EQ(empty.Join(), 0);
    EXPECT_EQ(empty.GetThreadReturnCode(), -1);
}

TEST(QORThreads, RunsAgainAfterTheFirstRunEnded)
{
    Gate gate;
    QORThreads thread(nullptr, &gate);
    thread.SetFunction(ReturnSeven);
    ASSERT_EQ(thread.Run(0), 0);
    // Polls instead of joining, so that the second Run meets a thread that has ended but was not
    // joined.
    ASSERT_TRUE(WaitUntil([&] { return thread.IsRunning() == 0; }));
    unsigned int firstId = thread.GetThreadId();

    // No Join in between: Run takes care of the ended thread.
    gate.release.Broadcast();
    thread.SetFunction(WaitAtGate);
    ASSERT_EQ(thread.Run(0), 0);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.GetThreadReturnCode(), 42);
    // Each run is a new thread with an id of its own, even on the same object.
    EXPECT_NE(thread.GetThreadId(), firstId);
}

TEST(QORThreads, DestroyingARunningThreadWaitsForItsEnd)
{
    Gate gate;
    std::atomic<int> destroying{0};
    auto thread = std::make_unique<QORThreads>(nullptr, &gate);
    thread->SetFunction(WaitAtGate);
    ASSERT_EQ(thread->Run(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return gate.entered.load() == 1; }));

    // Another thread has to open the gate, since reset blocks this one until the body returns. The
    // flag goes up just before reset, so the Broadcast may come shortly before or after the
    // destructor starts.
    std::thread releaser([&] {
        WaitUntil([&] { return destroying.load() == 1; });
        gate.release.Broadcast();
    });
    destroying.store(1);
    thread.reset(); // returns once the body has returned
    releaser.join();
    // Getting here is the check: a destructor that missed the end of the body would hang above.
    SUCCEED();
}

TEST(QORThreads, EndMarksTheThreadForItsBodyToSee)
{
    struct Polling : QORThreads {
        ~Polling() override { Join(); }
        int Begin(void*) override
        {
            started.store(1);
            // End does not stop the thread, it only changes the status. The body has to look for
            // Ending and return by itself, or the Join would wait for good.
            while (GetStatus() != Ending)
                std::this_thread::yield();
            return 3;
        }
        std::atomic<int> started{0};
    } thread;
    ASSERT_EQ(thread.Run(0), 0);
    // Makes sure that End meets a body that is already running.
    ASSERT_TRUE(WaitUntil([&] { return thread.started.load() == 1; }));
    EXPECT_EQ(thread.End(0), 0);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.GetThreadReturnCode(), 3);
    EXPECT_EQ(thread.GetStatus(), QORThreads::Ended);
}

TEST(QORThreads, BodyThatThrowsOrJoinsItselfDoesNotEndTheProcess)
{
    struct SelfJoining : QORThreads {
        ~SelfJoining() override { Join(); }
        int Begin(void*) override
        {
            // A thread cannot wait for its own end, so Join has to return -1 here instead of
            // blocking. Run is refused too, as the object's thread is still running.
            joinResult.store(Join());
            runResult.store(Run(0));
            // The exception has to be caught around Begin, and the thread then reports -1 as its
            // return code.
            throw std::runtime_error("body failed");
        }
        // Both results start at 0, so the expected -1 proves that the calls were made.
        std::atomic<int> joinResult{0};
        std::atomic<int> runResult{0};
    } thread;
    ASSERT_EQ(thread.Run(0), 0);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(thread.joinResult.load(), -1);
    EXPECT_EQ(thread.runResult.load(), -1);
    EXPECT_EQ(thread.GetThreadReturnCode(), -1);
}

TEST(QORThreads, CurrentThreadIdsDifferBetweenThreadsAndStayWithinOne)
{
    unsigned int mainId = QORThreads::GetCurrentThreadId();
    EXPECT_NE(mainId, 0u);
    EXPECT_EQ(QORThreads::GetCurrentThreadId(), mainId);

    // All alive at once, then a later thread: no number is given twice.
    const int count = 4;
    // Held by pointer, as a Gate cannot be moved and its address must stay valid while the vector
    // grows. Declared before threads, so that the threads are destroyed, and thus joined, while
    // their gates still exist.
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<std::unique_ptr<QORThreads>> threads;
    for (int i = 0; i < count; ++i) {
        gates.push_back(std::make_unique<Gate>());
        threads.push_back(std::make_unique<QORThreads>(nullptr, gates.back().get()));
        threads.back()->SetFunction(WaitAtGate);
        ASSERT_EQ(threads.back()->Run(0), 0);
    }
    std::set<unsigned int> ids{mainId};
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return gates[i]->entered.load() == 1; }));
        EXPECT_NE(gates[i]->threadId.load(), 0u);
        ids.insert(gates[i]->threadId.load());
    }
    // Opened only after every id has been collected, so all the gated threads were alive together.
    for (auto& gate : gates)
        gate->release.Broadcast();
    for (auto& thread : threads)
        EXPECT_EQ(thread->Join(), 0);

    std::atomic<unsigned int> first{0}, second{0};
    // Not started through QORThreads, yet it must get an id that stays the same between calls.
    std::thread later([&] {
        first.store(QORThreads::GetCurrentThreadId());
        second.store(QORThreads::GetCurrentThreadId());
    });
    later.join();
    EXPECT_EQ(first.load(), second.load());
    ids.insert(first.load());
    // The main thread, the 4 gated ones and the later one make 4 + 2 = 6; a repeated id would
    // leave the set smaller.
    EXPECT_EQ(ids.size(), static_cast<size_t>(count + 2));
    EXPECT_EQ(QORThreads::GetCurrentThreadId(), mainId);
}
