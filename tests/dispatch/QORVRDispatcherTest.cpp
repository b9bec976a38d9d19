// The dispatcher: refusals, focus between callbacks of one or two
// dispatchers, access constraints, the end of a dispatcher, and callbacks
// that change the dispatcher while it dispatches. The end-to-end cases run
// against the real broker and daemon programs, the test being the host.

#include "QORVRDispatcher.h"

#include "QORDispatchCycle.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVRNotification.h"

#include "BrokerlessHost.h"
#include "DispatchTestHost.h"
#include "SimulatedHost.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

using namespace dispatchtest;

static_assert(!std::is_copy_constructible_v<QORVRDispatcher> && !std::is_copy_assignable_v<QORVRDispatcher>);
static_assert(!std::is_copy_constructible_v<QORVRDispatcherOnIdle>);

// ---------------------------------------------------------------------------
// Without devices

using DispatcherRefusalTest = BrokerlessHost;

TEST_F(DispatcherRefusalTest, RefusedRegistrationsLeaveNothingBehind)
{
    Recorder recorder;
    ManualDispatcher dispatcher;
    // A kind of a device nobody has.
    QORListValQORVRDeviceEvent unknown;
    unknown.Append(QORVRDeviceEvent(4242, 0, QORTimeValue{0, 0}, nullptr, nullptr));

    EXPECT_EQ(0, dispatcher.AddDeviceCallback(&recorder, unknown, DeviceMethod(), nullptr));
    EXPECT_EQ(0, dispatcher.AddDeviceCallback(nullptr, unknown, DeviceMethod(), nullptr));
    QORListValQORVRDeviceEvent nothing;
    EXPECT_EQ(0, dispatcher.AddDeviceCallback(&recorder, nothing, DeviceMethod(), nullptr));
    EXPECT_EQ(0, dispatcher.GetCallbackCount());
    EXPECT_EQ(0, dispatcher.AddFocusCallback(12345, FocusMethod(), nullptr));
    dispatcher.RemoveDeviceCallback(12345);
    dispatcher.RemoveFocusCallback(12345);
    dispatcher.AddAccessConstraint(12345, 12346);
    dispatcher.RemoveAccessConstraints(12345, 12346);
    EXPECT_EQ(0, dispatcher.GetCallbackCount());
}

TEST_F(DispatcherRefusalTest, DispatchWithoutCallbacksOnlyMarksTheCycleAndTheEndStopsTheWait)
{
    CycleHold hold;
    Held<ManualDispatcher> first(new ManualDispatcher());
    Held<ManualDispatcher> second(new ManualDispatcher());
    EXPECT_EQ(1, first->GetCycleIdentifier());
    EXPECT_EQ(2, second->GetCycleIdentifier());

    first->Dispatch();
    first->Dispatch();
    EXPECT_EQ(0, hold.Completed()) << "the second dispatcher has not dispatched";
    second->Dispatch();
    EXPECT_EQ(1, hold.Completed());

    // A dispatcher that goes is no longer waited for.
    second.Reset();
    first->Dispatch();
    first->Dispatch();
    EXPECT_EQ(3, hold.Completed());
}

// ---------------------------------------------------------------------------
// End to end

using DispatcherTest = SimulatedHost;

TEST_F(DispatcherTest, ALaterCallbackOnTheSameKindTakesTheFocusUntilItGoes)
{
    StartDevices("1000", "50");
    Recorder first;
    Recorder second;
    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    const int firstId = dispatcher->AddDeviceCallback(&first, counter, DeviceMethod(), nullptr);
    ASSERT_GT(firstId, 0);
    // A second focus callback replaces the first one.
    int replacedTag = 0;
    int focusTag = 0;
    const int replaced = dispatcher->AddFocusCallback(firstId, FocusMethod(), &replacedTag);
    const int focusId = dispatcher->AddFocusCallback(firstId, FocusMethod(), &focusTag);
    ASSERT_GT(replaced, 0);
    ASSERT_GT(focusId, 0);
    EXPECT_NE(replaced, focusId);
    dispatcher->RemoveFocusCallback(replaced); // no longer recorded: nothing
    ASSERT_TRUE(Pump([&] { return first.calls.size() >= 3; })) << devices.Output();
    EXPECT_TRUE(first.focusTold.empty()) << "no focus news at registration";

    const int secondId = dispatcher->AddDeviceCallback(&second, counter, DeviceMethod(), nullptr);
    ASSERT_GT(secondId, 0);
    EXPECT_EQ(std::vector<int>{0}, first.focusTold) << "told once, with a null notification";
    EXPECT_EQ(std::vector<void*>{&focusTag}, first.focusData);
    EXPECT_TRUE(second.focusTold.empty());
    const size_t firstCallsAtLoss = first.calls.size();
    const int lastBeforeLoss = first.LastValue();

    ASSERT_TRUE(Pump([&] { return second.calls.size() >= 5; })) << devices.Output();
    EXPECT_EQ(firstCallsAtLoss, first.calls.size()) << "called without the focus";

    dispatcher->RemoveDeviceCallback(secondId);
    EXPECT_EQ((std::vector<int>{0, 1}), first.focusTold) << "told with a notification on gain";
    const int secondLast = second.LastValue();
    ASSERT_TRUE(Pump([&] { return first.calls.size() >= firstCallsAtLoss + 3; })) << devices.Output();

    // Back on top, it gets what arrived since the last dispatch, nothing older.
    std::vector<int> regained;
    for (size_t call = firstCallsAtLoss; call < first.calls.size(); ++call)
        for (auto one = first.calls[call].rbegin(); one != first.calls[call].rend(); ++one)
            regained.push_back(one->value);
    EXPECT_GT(secondLast, lastBeforeLoss);
    EXPECT_EQ(secondLast + 1, regained.front());
    EXPECT_TRUE(IsConsecutive(regained));
    EXPECT_EQ((std::vector<int>{0, 1}), first.focusTold);
}

TEST_F(DispatcherTest, AnAccessConstraintSilencesItsPartner)
{
    StartDevices("500", "500");
    Recorder counting;
    Recorder moving;
    Recorder rival;
    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    Held<QORVRDispatcherOnIdle> other(new QORVRDispatcherOnIdle());
    const int countingId = dispatcher->AddDeviceCallback(&counting, counter, DeviceMethod(), nullptr);
    const int movingId = dispatcher->AddDeviceCallback(&moving, tracker, DeviceMethod(), nullptr);
    ASSERT_GT(countingId, 0);
    ASSERT_GT(movingId, 0);
    ASSERT_GT(dispatcher->AddFocusCallback(movingId, FocusMethod(), nullptr), 0);
    // The rival, on another dispatcher, takes the Counter from countingId.
    const int rivalId = other->AddDeviceCallback(&rival, counter, DeviceMethod(), nullptr);
    ASSERT_GT(rivalId, 0);
    ASSERT_TRUE(Pump([&] { return moving.calls.size() >= 3 && rival.calls.size() >= 3; })) << devices.Output();
    EXPECT_TRUE(moving.focusTold.empty()) << "its own kind is still its own";

    dispatcher->AddAccessConstraint(countingId, movingId);
    EXPECT_EQ(std::vector<int>{0}, moving.focusTold);
    const size_t movingCalls = moving.calls.size();
    const size_t rivalCalls = rival.calls.size();
    ASSERT_TRUE(Pump([&] { return rival.calls.size() >= rivalCalls + 10; })) << devices.Output();
    EXPECT_EQ(movingCalls, moving.calls.size()) << "the partner of a callback without focus was called";

    dispatcher->RemoveAccessConstraints(countingId, movingId);
    EXPECT_EQ((std::vector<int>{0, 1}), moving.focusTold);
    ASSERT_TRUE(Pump([&] { return moving.calls.size() >= movingCalls + 3; })) << devices.Output();
}

TEST_F(DispatcherTest, ADispatcherThatGoesGivesTheFocusBackAndIsNoLongerWaitedFor)
{
    StartDevices("500", "500");
    CycleHold hold;
    Recorder counting;
    Recorder moving;
    Recorder taker;
    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    const int countingId = dispatcher->AddDeviceCallback(&counting, counter, DeviceMethod(), nullptr);
    ASSERT_GT(countingId, 0);
    ASSERT_GT(dispatcher->AddFocusCallback(countingId, FocusMethod(), nullptr), 0);
    ASSERT_GT(dispatcher->AddDeviceCallback(&moving, tracker, DeviceMethod(), nullptr), 0);
    ASSERT_TRUE(Pump([&] { return counting.calls.size() >= 3; })) << devices.Output();

    // A dispatcher that never dispatches takes the Counter and holds every
    // cleaning back.
    Held<ManualDispatcher> idle(new ManualDispatcher());
    ASSERT_GT(idle->AddDeviceCallback(&taker, counter, DeviceMethod(), nullptr), 0);
    EXPECT_EQ(std::vector<int>{0}, counting.focusTold);
    const long cyclesHeld = hold.Completed();
    const size_t countingCalls = counting.calls.size();
    const size_t movingCalls = moving.calls.size();
    ASSERT_TRUE(Pump([&] { return moving.calls.size() >= movingCalls + 10; })) << devices.Output();
    EXPECT_EQ(cyclesHeld, hold.Completed()) << "cleaned without the other dispatcher";
    EXPECT_EQ(countingCalls, counting.calls.size());

    idle.Reset();
    EXPECT_EQ((std::vector<int>{0, 1}), counting.focusTold);
    ASSERT_TRUE(Pump([&] { return counting.calls.size() >= countingCalls + 3 && hold.Completed() >= cyclesHeld + 3; }))
        << devices.Output();
    EXPECT_TRUE(taker.calls.empty());
}

TEST_F(DispatcherTest, CallbacksMayChangeTheDispatcherWhileItDispatches)
{
    // The Counter comes back to back, so that nearly every pass has Counter
    // events; the Tracker and the Buttons come slowly.
    StartDevices("0", "200");
    int pass = 0;
    Recorder first;  // Tracker, position 1
    Recorder second; // Buttons, position 2: removes the first from inside
    Recorder third;  // Counter, position 3: removes itself from inside
    first.pass = second.pass = third.pass = &pass;
    ManualDispatcher dispatcher;
    const int firstId = dispatcher.AddDeviceCallback(&first, tracker, DeviceMethod(), nullptr);
    const int secondId = dispatcher.AddDeviceCallback(&second, buttons, DeviceMethod(), nullptr);
    const int thirdId = dispatcher.AddDeviceCallback(&third, counter, DeviceMethod(), nullptr);
    ASSERT_GT(firstId, 0);
    ASSERT_GT(secondId, 0);
    ASSERT_GT(thirdId, 0);

    int removalPass = 0;
    second.hook = [&](QORVRNotification*, int) {
        if (removalPass == 0) {
            removalPass = pass;
            dispatcher.RemoveDeviceCallback(firstId);
        }
    };
    int selfRemovalPass = 0;
    std::vector<int> walkedAfterRemoval;
    bool calledAgainFromInside = false;
    third.hook = [&](QORVRNotification* notification, int callbackId) {
        if (removalPass == 0 || selfRemovalPass != 0)
            return;
        selfRemovalPass = pass;
        dispatcher.RemoveDeviceCallback(callbackId);
        // Its own removal waits: the notification still walks its iterator.
        for (QORVRDeviceEvent* event = notification->Newest(); event; event = notification->Older())
            walkedAfterRemoval.push_back(Recorder::Describe(event).value);
        // A dispatch from inside (a callback that runs the main loop) does
        // not call it again.
        const size_t calls = third.calls.size();
        dispatcher.Dispatch();
        calledAgainFromInside = third.calls.size() != calls;
    };

    // Each pass follows at least one arrival.
    auto nextPass = [&] {
        qorvrtest::WaitUntil([&] { return application.ProcessEvents(20) > 0; }, std::chrono::seconds(10));
        ++pass;
        dispatcher.Dispatch();
    };
    ASSERT_TRUE(qorvrtest::WaitUntil([&] {
        nextPass();
        return selfRemovalPass != 0 && pass > selfRemovalPass + 20;
    })) << devices.Output();

    // Removing an earlier callback passed over none: had the third, moved
    // into the second's place, been left out of that pass, the events that
    // came just before it would have been cleaned before it saw them.
    EXPECT_TRUE(IsConsecutive(third.Values())) << "Counter values lost around the removal";
    // The removed ones are not called afterwards.
    ASSERT_FALSE(first.callPasses.empty());
    EXPECT_LE(first.callPasses.back(), removalPass);
    EXPECT_EQ(selfRemovalPass, third.callPasses.back());
    EXPECT_FALSE(calledAgainFromInside);
    EXPECT_EQ(1, dispatcher.GetCallbackCount());
    EXPECT_GT(second.callPasses.back(), selfRemovalPass);
    // Its own removal waited: the walk after it saw what the walk before it saw.
    std::vector<int> walkedBefore;
    for (const Walked& one : third.calls.back())
        walkedBefore.push_back(one.value);
    EXPECT_FALSE(walkedBefore.empty());
    EXPECT_EQ(walkedBefore, walkedAfterRemoval);
}
