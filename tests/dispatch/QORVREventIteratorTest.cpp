// The event iterator: polling without a dispatcher, refused kinds, and a
// polling thread beside the main loop's dispatcher, against the real broker
// and daemon programs.

#include "QORVREventIterator.h"

#include "QORThreadDataPool.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"
#include "QORVRDispatcherOnIdle.h"

#include "BrokerlessHost.h"
#include "DispatchTestHost.h"
#include "SimulatedHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

using namespace dispatchtest;

static_assert(!std::is_copy_constructible_v<QORVREventIterator> && !std::is_copy_assignable_v<QORVREventIterator>);

namespace {

// How many events the calling thread's copy of the pool holds for that kind.
size_t HeldInThreadCopy(QORVREventIterator& iterator, int reference)
{
    QORVRClientIterator* client = iterator.GetClientIterator();
    QORThreadDataPool* copy = client ? client->GetParent() : nullptr;
    if (!copy)
        return 0;
    const int position = copy->GetReferenceList().Locate(reference);
    size_t held = 0;
    for (QORVRDeviceEvent* event = position ? copy->GetHeads()[position] : nullptr; event; event = event->NextEvent())
        ++held;
    return held;
}

// A thread that runs until Stop (or its end), then is joined.
class StoppableThread {
public:
    template <class Body>
    explicit StoppableThread(Body body) : _thread([this, body] { body(_stop); })
    {
    }
    ~StoppableThread() { Stop(); }
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    void Stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

} // namespace

using EventIteratorRefusalTest = BrokerlessHost;

TEST_F(EventIteratorRefusalTest, KindsNoDeviceProducesGiveAnIteratorThatDoesNothing)
{
    CycleHold hold;
    QORListValQORVRDeviceEvent unknown;
    unknown.Append(QORVRDeviceEvent(4242, 0, QORTimeValue{0, 0}, nullptr, nullptr));
    QORVREventIterator iterator(unknown);
    EXPECT_EQ(nullptr, iterator.GetClientIterator());

    // With no dispatcher registered, a test of the cycle would complete one:
    // this iterator does not even test it.
    iterator.Synchronize();
    EXPECT_EQ(0, hold.Completed());
    EXPECT_EQ(nullptr, iterator.Current());
    EXPECT_EQ(nullptr, iterator.Newest());
    EXPECT_EQ(nullptr, iterator.Oldest());
    EXPECT_EQ(nullptr, iterator.Older());
    EXPECT_EQ(nullptr, iterator.Newer());
}

using EventIteratorTest = SimulatedHost;

TEST_F(EventIteratorTest, APollingThreadSeesTheDispatcherSequenceWhileThePoolIsCleaned)
{
    StartDevices("1000", "50");
    CycleHold hold;
    // Registered before the poller starts: from then on only the dispatcher
    // completes cycles, and the poller only tests them.
    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    const int counterReference = counter[1].GetReference();

    std::atomic<int> polledUpTo{0};
    std::atomic<bool> polling{false};
    std::vector<int> polled;
    size_t mostHeld = 0;
    StoppableThread poller([&](const std::atomic<bool>& stop) {
        QORVREventIterator iterator(counter);
        polling = iterator.GetClientIterator() != nullptr;
        std::vector<int> batch;
        while (!stop.load()) {
            iterator.Synchronize();
            batch.clear();
            for (QORVRDeviceEvent* event = iterator.Current(); event; event = iterator.Older())
                batch.push_back(Recorder::Describe(event).value);
            polled.insert(polled.end(), batch.rbegin(), batch.rend());
            if (!polled.empty())
                polledUpTo = polled.back();
            mostHeld = std::max(mostHeld, HeldInThreadCopy(iterator, counterReference));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(qorvrtest::WaitUntil([&] { return polling.load(); }));

    // The dispatcher's pass lets the next cleaning come only once the poller
    // has what this pass delivered: an iterator never holds a cycle back, so
    // one that polls too slowly would miss events, which is not under test.
    Recorder recorder;
    bool pollerKeptUp = true;
    recorder.hook = [&](QORVRNotification* notification, int) {
        const int newest = Recorder::Describe(notification->Newest()).value;
        pollerKeptUp = pollerKeptUp && qorvrtest::WaitUntil([&] { return polledUpTo.load() >= newest; });
    };
    ASSERT_GT(dispatcher->AddDeviceCallback(&recorder, counter, DeviceMethod(), nullptr), 0);

    constexpr int kCount = 3000;
    ASSERT_TRUE(Pump([&] { return recorder.LastValue() >= kCount; })) << devices.Output();
    poller.Stop();
    ASSERT_TRUE(pollerKeptUp);
    const long cycles = hold.Completed();

    const std::vector<int> dispatched = recorder.Values();
    EXPECT_EQ(1, polled.front());
    EXPECT_TRUE(IsConsecutive(polled)) << "the poller lost, repeated or reordered values";
    EXPECT_TRUE(IsConsecutive(dispatched)) << "the dispatcher lost, repeated or reordered values";
    EXPECT_LE(polled.front(), dispatched.front());
    EXPECT_GE(polled.back(), dispatched.back());

    // The shared pool was cleaned at every pass, so the poller's copy stayed
    // small however long the stream.
    EXPECT_GE(cycles, static_cast<long>(recorder.calls.size()));
    EXPECT_LT(mostHeld, static_cast<size_t>(kCount / 3)) << "the pool kept " << mostHeld << " events";
}
