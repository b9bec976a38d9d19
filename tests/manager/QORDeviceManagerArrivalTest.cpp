// The arrival of events: stamps, the single wake-up message per cycle on the
// main loop (timer window and time-out), and several streams at once while
// the loop dispatches and another thread rebuilds.

#include "QORDeviceManager.h"

#include "QORApplication.h"
#include "QORDeviceGenericField.h"
#include "QORMainThreadMessageQueue.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"
#include "QORVRMessage.h"

#include "ManagerTestHost.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace managertest;
using namespace qorvrtest;

TEST(TimeStampTest, EachStampIsStrictlyLaterThanThePreviousOne)
{
    struct Case {
        const char* what;
        QORTimeValue last;
        QORTimeValue now;
        QORTimeValue expected;
    };
    const Case cases[] = {
        {"first event", {0, 0}, {7, 250}, {7, 250}},
        {"later clock reading", {7, 250}, {7, 251}, {7, 251}},
        {"later second", {7, 250}, {8, 3}, {8, 3}},
        {"same clock tick", {7, 250}, {7, 250}, {7, 251}},
        {"older reading in the same second", {7, 250}, {7, 100}, {7, 251}},
        {"older second", {7, 250}, {6, 900}, {7, 251}},
        {"no carry into the seconds", {7, 999999}, {7, 999999}, {7, 1000000}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(test.expected, QORDeviceManager::NextTimeStamp(test.last, test.now));
    }
}

namespace {

bool StrictlyIncreasing(const std::vector<Seen>& seen)
{
    for (size_t i = 1; i < seen.size(); ++i)
        if (!(seen[i - 1].stamp < seen[i].stamp))
            return false;
    return true;
}

// The manager of one daemon that is gone since the manager described it; the
// deferral of the wake-up by the timer window (default) or by a time-out.
class ArrivalTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam())
            setenv("QORVRDisableTimerFix", "", 1);
        else
            unsetenv("QORVRDisableTimerFix");
        ASSERT_TRUE(_devices.StartBroker()) << _devices.Output();
        setenv("QORDeviceBroker", std::to_string(_devices.BrokerPort()).c_str(), 1);
        ChildProcess* daemon = _devices.StartDaemon("Alpha", "90");
        ASSERT_NE(nullptr, daemon) << _devices.Output();
        _manager = QORDeviceManager::GetDeviceManager();
        ASSERT_NE(nullptr, _manager);
        _collector = new IdleCollector(_manager);
        _device = DeviceNamed(_manager, "Alpha");
        ASSERT_NE(-1, _device);
        ASSERT_TRUE(daemon->Signal(SIGKILL));
        ASSERT_TRUE(daemon->WaitForExit());
    }

    void TearDown() override
    {
        ReleaseCollectorAndManager(_collector, _manager);
    }

    void AddEvent(int reference, int value)
    {
        _manager->AddEvent(new QORVRDeviceEvent(_device, reference, QORTimeValue{0, 0},
                                                new QORDeviceGenericField(1, &value, 0, nullptr, 0, nullptr), nullptr));
    }

    bool PumpToIdles(int idles)
    {
        return PumpUntil(_application, [&] { return _collector->Idles() >= idles; });
    }

    QORApplication _application{"arrival test"};
    SimulatedDevices _devices;
    QORDeviceManager* _manager = nullptr;
    IdleCollector* _collector = nullptr;
    int _device = -1;
};

} // namespace

TEST_P(ArrivalTest, EachWakeUpCycleTakesOneMessageHoweverManyEventsArrive)
{
    QORMainThreadMessageQueue* queue = _manager->GetMessageQueue();
    ASSERT_NE(nullptr, queue);
    QORListValQORVRDeviceEvent lost = KindOf(_manager, _device, "LOST");
    const int lostReference = lost[1].GetReference();

    // The kind is marked before the stream is started: the daemon being
    // gone, its loss is reported at once to this very subscriber.
    QORVRClientIterator* iterator = _collector->Follow(lost);
    ASSERT_NE(nullptr, iterator);
    EXPECT_EQ(1, queue->GetMessageCount());
    ASSERT_TRUE(PumpToIdles(1));
    ASSERT_EQ(1u, _collector->SeenBy(iterator).size());
    EXPECT_EQ(lostReference, _collector->SeenBy(iterator)[0].reference);
    EXPECT_EQ(_device, _collector->SeenBy(iterator)[0].deviceId);
    EXPECT_EQ(0, queue->GetMessageCount());

    // A burst from another thread while the loop does not run: one message.
    std::thread producer([&] {
        for (int value = 0; value < 1000; ++value)
            AddEvent(lostReference, value);
    });
    producer.join();
    EXPECT_EQ(1, queue->GetMessageCount());
    ASSERT_TRUE(PumpToIdles(2));
    EXPECT_EQ(0, _application.ProcessEvents(0));
    EXPECT_EQ(2, _collector->Idles());
    const std::vector<Seen>& seen = _collector->SeenBy(iterator);
    ASSERT_EQ(1001u, seen.size());
    for (int value = 0; value < 1000; ++value)
        ASSERT_EQ((std::vector<int>{value}), seen[static_cast<size_t>(value) + 1].integers);
    EXPECT_TRUE(StrictlyIncreasing(seen));

    // The cycle ended with the idle event: the next event posts again.
    AddEvent(lostReference, 1000);
    EXPECT_EQ(1, queue->GetMessageCount());
    ASSERT_TRUE(PumpToIdles(3));
    EXPECT_EQ(1002u, _collector->SeenBy(iterator).size());

    // A message made by the factory (status 1) wakes nobody.
    QORThrMessage* made = QORThrMsgCreateQORVRMessage();
    ASSERT_NE(nullptr, made);
    ASSERT_EQ(0, queue->PutMsg(made));
    made->Release();
    ASSERT_TRUE(PumpUntil(_application, [&] { return queue->GetMessageCount() == 0; }));
    EXPECT_EQ(0, _application.ProcessEvents(0));
    EXPECT_EQ(3, _collector->Idles());
    AddEvent(lostReference, 1001);
    EXPECT_EQ(1, queue->GetMessageCount());
    ASSERT_TRUE(PumpToIdles(4));
}

// A connection thread holds the wake-up from pooling a record to sending its
// answer: the events are pooled at once, the message goes when the outermost
// hold ends, and the cycle takes one message as before.
TEST_P(ArrivalTest, AHeldWakeUpIsPostedWhenTheOutermostHoldEnds)
{
    QORMainThreadMessageQueue* queue = _manager->GetMessageQueue();
    ASSERT_NE(nullptr, queue);
    QORListValQORVRDeviceEvent lost = KindOf(_manager, _device, "LOST");
    const int lostReference = lost[1].GetReference();
    QORVRClientIterator* iterator = _collector->Follow(lost);
    ASSERT_NE(nullptr, iterator);
    ASSERT_TRUE(PumpToIdles(1));
    ASSERT_EQ(0, queue->GetMessageCount());

    int messagesWithinHold = -1;
    int messagesAfterInnerHold = -1;
    std::thread connection([&] {
        QORDeviceManager::WakeUpHold outer;
        {
            QORDeviceManager::WakeUpHold inner;
            AddEvent(lostReference, 1);
        }
        messagesAfterInnerHold = queue->GetMessageCount();
        AddEvent(lostReference, 2);
        messagesWithinHold = queue->GetMessageCount();
    });
    connection.join();
    EXPECT_EQ(0, messagesAfterInnerHold);
    EXPECT_EQ(0, messagesWithinHold);
    EXPECT_EQ(1, queue->GetMessageCount());
    ASSERT_TRUE(PumpToIdles(2));
    const std::vector<Seen>& seen = _collector->SeenBy(iterator);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ((std::vector<int>{1}), seen[1].integers);
    EXPECT_EQ((std::vector<int>{2}), seen[2].integers);

    // Without a hold the next cycle posts at once, as before.
    AddEvent(lostReference, 3);
    EXPECT_EQ(1, queue->GetMessageCount());
    ASSERT_TRUE(PumpToIdles(3));
}

INSTANTIATE_TEST_SUITE_P(Deferral, ArrivalTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TimeOut" : "TimerWindow";
                         });

// Several daemons stream at once while the main loop dispatches (and cleans
// the pool) and another thread keeps rebuilding; daemons leave and come
// meanwhile. Every event gets a stamp of its own.
TEST(ArrivalStressTest, StreamsDispatchAndRebuildsRunTogether)
{
    QORApplication application("arrival stress test");
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    setenv("QORDeviceBroker", std::to_string(devices.BrokerPort()).c_str(), 1);
    std::vector<ChildProcess*> daemons;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        daemons.push_back(devices.StartDaemon(name, "500"));
        ASSERT_NE(nullptr, daemons.back()) << devices.Output();
    }
    QORDeviceManager* manager = QORDeviceManager::GetDeviceManager();
    ASSERT_NE(nullptr, manager);
    auto* collector = new IdleCollector(manager);
    collector->CleanAfterEachWalk();
    auto follow = [&](const char* name) {
        const int device = DeviceNamed(manager, name);
        QORListValQORVRDeviceEvent kinds = KindOf(manager, device, "Counter");
        kinds.Append(KindOf(manager, device, "Tracker"));
        return collector->Follow(kinds);
    };
    std::vector<QORVRClientIterator*> iterators;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        iterators.push_back(follow(name));
        ASSERT_NE(nullptr, iterators.back());
    }

    // The rebuilding thread goes on once the loop has walked more events.
    std::atomic<size_t> walked{0};
    std::atomic<int> rebuilds{0};
    auto countWalked = [&] {
        size_t total = 0;
        for (QORVRClientIterator* iterator : iterators)
            total += collector->SeenBy(iterator).size();
        walked.store(total);
    };
    std::thread rebuilder([&] {
        for (int k = 1; k <= 6; ++k) {
            WaitUntil([&] { return walked.load() >= static_cast<size_t>(k) * 150; });
            manager->ReBuild();
            rebuilds.fetch_add(1);
        }
    });
    auto pump = [&](const std::function<bool()>& condition) {
        return PumpUntil(application, [&] {
            countWalked();
            return condition();
        });
    };

    EXPECT_TRUE(pump([&] { return rebuilds.load() >= 2; }));
    // Gamma leaves, Delta comes: later rebuilds drop one box and add one.
    EXPECT_TRUE(daemons[2]->Signal(SIGTERM));
    EXPECT_NE(nullptr, devices.StartDaemon("Delta", "500")) << devices.Output();
    EXPECT_TRUE(pump([&] { return DeviceNamed(manager, "Delta") != -1; })) << devices.Output();
    iterators.push_back(follow("Delta"));
    EXPECT_NE(nullptr, iterators.back());
    EXPECT_TRUE(pump([&] { return rebuilds.load() >= 6 && collector->SeenBy(iterators.back()).size() >= 50; }))
        << devices.Output();
    walked.store(static_cast<size_t>(-1) / 2); // let a late rebuilder finish
    rebuilder.join();

    EXPECT_EQ(-1, DeviceNamed(manager, "Gamma"));
    std::set<std::pair<int, int>> stamps;
    size_t total = 0;
    for (QORVRClientIterator* iterator : iterators) {
        const std::vector<Seen>& seen = collector->SeenBy(iterator);
        EXPECT_FALSE(seen.empty());
        EXPECT_TRUE(StrictlyIncreasing(seen));
        for (const Seen& one : seen)
            stamps.insert({one.stamp.seconds, one.stamp.subSeconds});
        total += seen.size();
    }
    EXPECT_EQ(total, stamps.size());

    collector->ForgetAll();
    collector->Release();
    manager->ReleaseDeviceManager();
}
