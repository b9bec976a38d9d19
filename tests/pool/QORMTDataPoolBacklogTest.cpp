// The bound on each reference's backlog in the multi-thread pool: the oldest
// events dropped and counted, one trace line per burst, cleaning unharmed.

#include "QORDeviceGenericField.h"
#include "QORMTDataPool.h"
#include "QORVRClientIterator.h"
#include "PoolTestHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

using namespace pooltest;

namespace {

const char* const burstPrefix = "QORMTDataPool: the backlog of reference ";

QORVRDeviceEvent* EventWithIntegers(int reference, int seconds, int count)
{
    std::vector<int> values(static_cast<size_t>(count), 1);
    return new QORVRDeviceEvent(7, reference, QORTimeValue{seconds, 0},
                                new QORDeviceGenericField(count, values.data(), 0, nullptr, 0, nullptr), nullptr);
}

} // namespace

TEST(QORMTDataPoolBacklog, PastTheEventBoundTheOldestOfThatReferenceGoAndAreCounted)
{
    qorvrtest::TraceCapture trace(false);
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0, 1});
    QORVRClientIterator client(&pool, kinds, 1);
    pool.SetBacklogBound(3, 0);
    for (int second = 1; second <= 6; ++second)
        pool.AddEvent(Event(0, second));
    pool.AddEvent(Event(1, 1));

    EXPECT_EQ(Describe(pool), "A:6,5,4 B:1");
    EXPECT_EQ(3, pool.GetDroppedEvents(0));
    EXPECT_EQ(0, pool.GetDroppedEvents(1));
    EXPECT_EQ(3, pool.GetDroppedEventsTotal());
    EXPECT_EQ(1, trace.CountPrefix("VRThread", burstPrefix));
}

TEST(QORMTDataPoolBacklog, TheByteBoundKeepsAtLeastTheNewestEvent)
{
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator client(&pool, kinds, 1);
    // Each event is far above the byte bound: only the newest stays.
    pool.SetBacklogBound(0, 1024);
    for (int second = 1; second <= 4; ++second)
        pool.AddEvent(EventWithIntegers(0, second, 65536));
    EXPECT_EQ(Describe(pool), "A:4");
    EXPECT_EQ(3, pool.GetDroppedEvents(0));
}

TEST(QORMTDataPoolBacklog, DroppingACleanMarkLeavesCleaningSoundAndABurstTracesOnce)
{
    qorvrtest::TraceCapture trace(false);
    QORMTDataPool pool;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator client(&pool, kinds, 1);
    pool.SetBacklogBound(2, 0);
    pool.AddEvent(Event(0, 1));
    pool.AddEvent(Event(0, 2));
    pool.Clean(); // marks A2
    EXPECT_EQ(DescribeMarks(pool), "A2");
    pool.AddEvent(Event(0, 3));
    pool.AddEvent(Event(0, 4)); // drops A1, then the marked A2
    EXPECT_EQ(Describe(pool), "A:4,3");
    EXPECT_EQ(DescribeMarks(pool), "-");
    pool.AddEvent(Event(0, 5));
    EXPECT_EQ(1, trace.CountPrefix("VRThread", burstPrefix));

    // The cleaning destroys nothing it no longer owns; the next one takes the
    // generation it marked. Under half the bound again, a new burst traces anew.
    pool.Clean();
    EXPECT_EQ(Describe(pool), "A:5,4");
    pool.Clean();
    EXPECT_EQ(Describe(pool), "");
    pool.AddEvent(Event(0, 6));
    pool.AddEvent(Event(0, 7));
    pool.AddEvent(Event(0, 8));
    EXPECT_EQ(2, trace.CountPrefix("VRThread", burstPrefix));
    EXPECT_EQ(4, pool.GetDroppedEvents(0));
}
