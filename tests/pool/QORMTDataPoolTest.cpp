#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "QORVRClientIterator.h"
#include "PoolTestHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace pooltest;

TEST(QORMTDataPool, AddEventWithoutSubscriberDestroysTheEvent)
{
    QORMTDataPool pool;
    pool.AddEvent(Event(0, 1));
    pool.AddEvent(nullptr);
    EXPECT_EQ(CountedField::live, 0);
    EXPECT_EQ(Describe(pool), "");
}

TEST(QORMTDataPool, AddEventPutsEachEventAtTheHeadOfItsReference)
{
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator client(&pool, kinds, 1);

    // An event arriving with a follower: the follower comes along and is the tail.
    QORVRDeviceEvent* withFollower = Event(1, 2);
    withFollower->SetNextEvent(Event(1, 1));
    pool.AddEvent(Event(0, 1));
    pool.AddEvent(withFollower);
    EXPECT_EQ(Describe(pool), "A:1 B:2,1");

    QORVRDeviceEvent* tailOfB = pool.GetTails()[2];
    pool.AddEvent(Event(1, 3));
    pool.AddEvent(Event(0, 4));
    EXPECT_EQ(Describe(pool), "A:4,1 B:3,2,1");
    EXPECT_EQ(pool.GetTails()[2], tailOfB);
}

TEST(QORMTDataPool, OneThreadPoolPerThreadIdentifier)
{
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    auto first = std::make_unique<QORVRClientIterator>(&pool, kinds, 11);
    auto second = std::make_unique<QORVRClientIterator>(&pool, kinds, 11);
    auto other = std::make_unique<QORVRClientIterator>(&pool, kinds, 22);

    ASSERT_EQ(pool.GetThreadPoolCount(), 2);
    QORThreadDataPool* shared = pool.GetThreadPool(0);
    QORThreadDataPool* separate = pool.GetThreadPool(1);
    EXPECT_EQ(shared->GetThreadId(), 11u);
    EXPECT_EQ(separate->GetThreadId(), 22u);
    EXPECT_EQ(first->GetParent(), shared);
    EXPECT_EQ(second->GetParent(), shared);
    EXPECT_EQ(other->GetParent(), separate);
    EXPECT_EQ(shared->GetClientCount(), 2);

    pool.Subscribe(first.get(), 11); // already there: recorded once
    pool.Subscribe(nullptr, 33);     // nothing, and no thread pool for it
    EXPECT_EQ(shared->GetClientCount(), 2);
    EXPECT_EQ(pool.GetThreadPoolCount(), 2);

    pool.Unsubscribe(first.get(), nullptr);
    EXPECT_EQ(shared->GetClientCount(), 2);

    first.reset(); // one of two: the thread pool stays
    EXPECT_EQ(pool.GetThreadPoolCount(), 2);
    EXPECT_EQ(shared->GetClientCount(), 1);
    second.reset(); // the last one: it goes, the other thread's stays first
    ASSERT_EQ(pool.GetThreadPoolCount(), 1);
    EXPECT_EQ(pool.GetThreadPool(0), separate);

    // A new subscription for the thread gets a new, empty thread pool.
    pool.AddEvent(Event(0, 1));
    QORVRClientIterator again(&pool, kinds, 11);
    ASSERT_EQ(pool.GetThreadPoolCount(), 2);
    EXPECT_EQ(Describe(*again.GetParent()), "");
}

TEST(QORMTDataPool, ThreadPoolsShareNothingButTheirSource)
{
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0, 1});
    QORVRClientIterator one(&pool, kinds, 11);
    QORVRClientIterator two(&pool, kinds, 22);
    pool.AddEvent(Event(0, 1));
    pool.AddEvent(Event(1, 2));

    one.Synchronize();
    EXPECT_EQ(Describe(*one.GetParent()), "A:1 B:2");
    EXPECT_EQ(Describe(*two.GetParent()), "") << "the other thread's copy moves only when it synchronizes";
    two.Synchronize();
    EXPECT_EQ(Describe(*two.GetParent()), "A:1 B:2");
    EXPECT_NE(one.GetParent()->GetHeads()[1], two.GetParent()->GetHeads()[1]);
    EXPECT_NE(one.GetParent()->GetHeads()[1], pool.GetHeads()[1]);
    EXPECT_EQ(CountedField::live, 6);
}

TEST(QORMTDataPool, DestructionDetachesTheClientsStillSubscribed)
{
    qorvrtest::TraceCapture trace(false);
    auto pool = std::make_unique<QORMTDataPool>();
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator client(pool.get(), kinds, 11);
    pool->AddEvent(Event(0, 1));
    client.Synchronize();
    client.UpdateIterationBounds();
    ASSERT_EQ(Label(client.Current()), "A1");

    pool.reset();
    EXPECT_EQ(trace.Count("VRThread", "QORMTDataPool::~QORMTDataPool --> some clients did not unsubscribed !!!"), 1);
    EXPECT_EQ(trace.Count("VRThread", "QORThreadDataPool::~QORThreadDataPool --> some clients did not unsubscribed !!!"),
              1);
    EXPECT_EQ(trace.Lines().size(), 2u);
    EXPECT_EQ(CountedField::live, 0) << "every event of the pools is gone (the client's bounds hold no values)";

    // The client lives on without parent and yields nothing.
    EXPECT_EQ(client.GetParent(), nullptr);
    client.Synchronize();
    client.UpdateIterationBounds();
    EXPECT_EQ(client.Current(), nullptr);
    EXPECT_EQ(client.Newest(), nullptr);
    EXPECT_EQ(client.Oldest(), nullptr);
    EXPECT_EQ(client.Older(), nullptr);
    EXPECT_EQ(client.Newer(), nullptr);
    EXPECT_EQ(client.GetEventsToParse().Size(), 1);
}

TEST(QORMTDataPool, UnsubscribedClientIsDetachedAtOnce)
{
    // A client taken out of a thread pool that lives on would miss that pool's
    // synchronizations and walk events trimmed away since.
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator stays(&pool, kinds, 11);
    QORVRClientIterator leaves(&pool, kinds, 11);
    QORThreadDataPool* shared = stays.GetParent();

    pool.Unsubscribe(&leaves, shared);
    EXPECT_EQ(leaves.GetParent(), nullptr);
    EXPECT_EQ(shared->GetClientCount(), 1);
    pool.AddEvent(Event(0, 1));
    stays.Synchronize();
    EXPECT_EQ(leaves.Newest(), nullptr);
}

TEST(QORMTDataPool, ConcurrentClientsOfOneThreadIdentifier)
{
    // Iterators for one thread identifier built and destroyed from two threads
    // at once, while events arrive: the thread pool must never go away under
    // a subscription in progress (sanitizers watch).
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    std::atomic<int> stop{0};
    std::thread producer([&] {
        for (int i = 1; !stop; ++i)
            pool.AddEvent(Event(0, i));
    });
    auto churn = [&] {
        QORListValQORVRDeviceEvent own = kinds;
        for (int i = 0; i < 500; ++i) {
            QORVRClientIterator client(&pool, own, 5);
            EXPECT_NE(client.GetParent(), nullptr);
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    stop = 1;
    producer.join();
    EXPECT_EQ(pool.GetThreadPoolCount(), 0);
}
