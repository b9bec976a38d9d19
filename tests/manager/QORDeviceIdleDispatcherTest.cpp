/*
 * Checks the wake-up cycle that turns arriving device events into idle events on the main loop. An
 * arrival posts one message, the queue hands it to the dispatcher, and the dispatcher arms a timer
 * or a time-out whose tick raises the idle event and lets the manager post again. The tests
 * compare the harness's counts of posts, idle events and allows, which must agree once a cycle is
 * over. Tests with a parameter run for both deferrals; the others cover message ownership,
 * subscribers that leave and registered names. HandOver skips the queue where a test needs the
 * dispatcher alone.
 */
#include "QORDeviceIdleDispatcher.h"
#include "QORDeviceIdleDispatcherNotification.h"
#include "QORMetaClass.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORTimerWindow.h"
#include "WakeUpHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

using namespace wakeuptest;

namespace {

// Holds no state: it only carries the deferral, and each test builds its own WakeUp from it.
class IdleDispatcherPaths : public ::testing::TestWithParam<Deferral> {};

// Puts the deferral's name into the test name, where the default would be a bare index.
std::string PathName(const ::testing::TestParamInfo<Deferral>& info)
{
    return DeferralName(info.param);
}

// Hands the dispatcher a wake-up message of that status as the queue would,
// without the main loop: the message's one reference goes with it.
void HandOver(QORCommand* dispatcher, int status)
{
    // A result of 0 from Deliver means that the dispatcher did not take the message, so its
    // reference is dropped here. Otherwise the reference is the dispatcher's to release, and a
    // release here would be one too many.
    auto* message = new QORVRMessage;
    message->SetStatus(status);
    auto* notification = new QORMsgQSingleMsgNotif(message);
    if (QORCommand::Deliver(nullptr, dispatcher, notification) == 0)
        message->Release();
    notification->Release();
}

// Reports its destruction through the flag, which must therefore outlive the message. Its class
// name differs from that of the wake-up message.
class ForeignMessage : public QORThrMessage {
public:
    explicit ForeignMessage(bool* destroyed) : _destroyed(destroyed) {}
    ~ForeignMessage() override { *_destroyed = true; }
    const char* GetMessageClassName() override { return "ForeignMessage"; }

private:
    bool* _destroyed;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(QORDeviceIdleDispatcher, IdleDispatcherPaths,
                         ::testing::Values(Deferral::Timer, Deferral::TimeOut), PathName);

TEST_P(IdleDispatcherPaths, OneMessageGivesOneIdleEventAndOneAllowInTheSameTurn)
{
    WakeUp wakeUp(GetParam());
    ASSERT_GT(wakeUp.callbackId, 0);
    EXPECT_EQ(wakeUp.dispatcher->GetTimerWindow() != nullptr, GetParam() == Deferral::Timer);

    // The loop does not run between these arrivals: the first one posts, and the other two find a
    // message already under way.
    for (int event = 0; event < 3; ++event)
        wakeUp.manager.Arrive();
    ASSERT_EQ(wakeUp.manager.posts.load(), 1);

    // The message, the deferral and the tick are one turn of the loop: no
    // polling period between arrival and the idle event.
    EXPECT_GE(wakeUp.application->ProcessEvents(0), 2);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
    EXPECT_EQ(wakeUp.manager.allows, 1);
    EXPECT_TRUE(wakeUp.manager.Allowed());
    EXPECT_EQ(wakeUp.subscriber->lastCallbackId, wakeUp.callbackId);

    // Nothing fires again until the next event.
    EXPECT_EQ(wakeUp.application->ProcessEvents(0), 0);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);

    wakeUp.manager.Arrive();
    EXPECT_GE(wakeUp.application->ProcessEvents(0), 2);
    EXPECT_EQ(wakeUp.subscriber->idles, 2);
    EXPECT_EQ(wakeUp.manager.allows, 2);
}

// The first idle event sees one pooled event, and a second one arrives inside that callback. The
// count of 2 can only be seen by a second idle event, so that arrival has to cause a post of its
// own. The flag stops the callback from feeding itself forever.
TEST_P(IdleDispatcherPaths, AnEventArrivingWhileSubscribersReadIsDeliveredWithoutALaterEvent)
{
    WakeUp wakeUp(GetParam());
    int delivered = 0;
    bool arrivedDuringRead = false;
    wakeUp.subscriber->action = [&] {
        delivered = wakeUp.manager.pooled.load();
        if (!arrivedDuringRead) {
            arrivedDuringRead = true;
            wakeUp.manager.Arrive(); // the pool has just been read
        }
    };
    wakeUp.manager.Arrive();
    ASSERT_TRUE(wakeUp.TurnUntil([&] { return delivered == 2; }));
    EXPECT_EQ(wakeUp.manager.posts.load(), 2);
    EXPECT_EQ(wakeUp.subscriber->idles, 2);
    EXPECT_EQ(wakeUp.manager.allows, 2);
}

// How many of the 2000 arrivals share a message depends on thread timing, so only relations are
// checked: at most one post per event, and one idle event and one allow per post.
TEST_P(IdleDispatcherPaths, EventsFromAWorkerCoalesceAndAllReachTheIdleEvent)
{
    WakeUp wakeUp(GetParam());
    constexpr int events = 2000;
    int delivered = 0;
    int inFlightSeen = 0;
    wakeUp.subscriber->action = [&] {
        delivered = wakeUp.manager.pooled.load();
        inFlightSeen = std::max(inFlightSeen, wakeUp.queue->GetMessageCount());
    };
    std::atomic<int> workerDone{0};
    std::thread worker([&] {
        for (int event = 0; event < events; ++event)
            wakeUp.manager.Arrive();
        workerDone.store(1);
    });
    const bool allDelivered = wakeUp.TurnUntil([&] { return workerDone.load() == 1 && delivered == events; });
    // The join comes before the assertion, because returning with a joinable std::thread would end
    // the whole program.
    worker.join();
    ASSERT_TRUE(allDelivered) << delivered << " of " << events;
    // Drain a message posted by the last events, if any.
    wakeUp.TurnUntil([&] { return wakeUp.manager.Allowed(); });

    // These counts are comparable only after the drain above; before it, a post could still be
    // waiting for its idle event.
    EXPECT_EQ(wakeUp.subscriber->idles, wakeUp.manager.posts.load());
    EXPECT_EQ(wakeUp.manager.allows, wakeUp.manager.posts.load());
    EXPECT_LE(wakeUp.manager.posts.load(), events);
    EXPECT_LE(inFlightSeen, 1);
}

TEST_P(IdleDispatcherPaths, WhenNothingCanBeArmedTheIdleEventIsRaisedAtOnce)
{
    // Off the loop's thread neither the window's timer nor a time-out can be armed.
    WakeUp wakeUp(GetParam());
    // The join makes the counters readable here without a race. The idle event was raised inside
    // Deliver on that other thread, so the loop finds nothing left to do.
    std::thread elsewhere([&] { HandOver(wakeUp.dispatcher, 0); });
    elsewhere.join();
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
    EXPECT_EQ(wakeUp.manager.allows, 1);
    EXPECT_EQ(wakeUp.application->ProcessEvents(0), 0);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
}

TEST_P(IdleDispatcherPaths, WithoutAnApplicationTheCycleEndsAtOnceInsteadOfStalling)
{
    WakeUp wakeUp(GetParam(), false);
    HandOver(wakeUp.dispatcher, 0);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
    EXPECT_EQ(wakeUp.manager.allows, 1);
}

TEST_P(IdleDispatcherPaths, AfterDisconnectAPendingWakeUpReachesNobodyAndTheLoopDestroysTheCommand)
{
    WakeUp wakeUp(GetParam());
    HandOver(wakeUp.dispatcher, 0); // armed, not yet fired
    // Only the timer deferral has a window to ask; with the time-out, GetTimerWindow returns null.
    if (GetParam() == Deferral::Timer) {
        ASSERT_EQ(wakeUp.dispatcher->GetTimerWindow()->HasTimer(1), 1);
    }

    // The device manager's destruction.
    wakeUp.dispatcher->Disconnect();
    EXPECT_EQ(wakeUp.dispatcher->GetDeviceManager(), nullptr);
    wakeUp.dispatcher->RequestDelayedDestruction();
    wakeUp.dispatcherReleased = true;
    // Cleared before the queue is destroyed, so that the manager keeps no pointer to it.
    wakeUp.manager.queue = nullptr;
    wakeUp.queue->CeaseReactingFromMainLoop();
    wakeUp.queue.reset();
    // The request alone destroys nothing. The armed deferral still refers to the command, which
    // has to last until the loop has run the tick.
    EXPECT_FALSE(wakeUp.dispatcherDestroyed);

    EXPECT_GE(wakeUp.application->ProcessEvents(0), 2); // the tick, then the destruction
    EXPECT_TRUE(wakeUp.dispatcherDestroyed);
    EXPECT_EQ(wakeUp.subscriber->idles, 0);
    EXPECT_EQ(wakeUp.manager.allows, 0);
}

// The nested loop runs while the idle event is being raised. A deferral still armed at that point
// would fire again inside it and raise the count to 2.
TEST_P(IdleDispatcherPaths, ALoopNestedInAnIdleCallbackDoesNotFireTheCycleAgain)
{
    WakeUp wakeUp(GetParam());
    wakeUp.subscriber->action = [&] { wakeUp.application->ProcessEvents(0); };
    wakeUp.manager.Arrive();
    wakeUp.application->ProcessEvents(0);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
    EXPECT_EQ(wakeUp.manager.allows, 1);
}

TEST(QORDeviceIdleDispatcher, AFactoryMadeMessageIsReleasedAndRaisesNothing)
{
    WakeUp wakeUp(Deferral::Timer);
    QORThrMessage* message = QORCreateThrMessage("QORVRMessage");
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(wakeUp.queue->PutMsg(message), 0);
    message->Release(); // the queue's reference is the last one now

    // One event is the message itself. Nothing was armed for it, so the next turn has nothing to
    // process.
    EXPECT_EQ(wakeUp.application->ProcessEvents(0), 1);
    EXPECT_EQ(wakeUp.dispatcher->GetTimerWindow()->HasTimer(1), 0);
    EXPECT_EQ(wakeUp.application->ProcessEvents(0), 0);
    EXPECT_EQ(wakeUp.subscriber->idles, 0);
    EXPECT_EQ(wakeUp.manager.allows, 0);
}

TEST(QORDeviceIdleDispatcher, AMessageOfAnotherClassIsNeitherHandledNorReleased)
{
    WakeUp wakeUp(Deferral::TimeOut);
    bool destroyed = false;
    auto* message = new ForeignMessage(&destroyed);
    ASSERT_EQ(wakeUp.queue->PutMsg(message), 0);
    EXPECT_EQ(wakeUp.application->ProcessEvents(0), 1);
    EXPECT_EQ(wakeUp.subscriber->idles, 0);
    EXPECT_EQ(wakeUp.manager.allows, 0);
    // Ours and the one the queue handed over are both still held.
    EXPECT_EQ(message->Release(), 1u);
    EXPECT_FALSE(destroyed);
    message->Release();
    EXPECT_TRUE(destroyed);
}

// The subscriber removes itself and drops its creation reference inside its own callback. The
// dispatch must hold a reference of its own, or the rest of the callback would run on freed
// memory.
TEST(QORDeviceIdleDispatcher, ASubscriberThatLeavesDuringTheIdleEventLivesUntilTheDispatchEnds)
{
    WakeUp wakeUp(Deferral::Timer);
    bool destroyed = false;
    auto* leaving = new IdleSubscriber(&destroyed);
    const int id = leaving->Subscribe(wakeUp.dispatcher);
    bool aliveAfterLastRelease = false;
    leaving->action = [&] {
        RemoveCallback(leaving, wakeUp.dispatcher, id);
        leaving->Release(); // its creation reference, the last one but the dispatch's
        aliveAfterLastRelease = !destroyed;
        leaving->lastCallbackId = -1; // still its own memory
    };
    wakeUp.manager.Arrive();
    wakeUp.application->ProcessEvents(0);
    EXPECT_TRUE(aliveAfterLastRelease);
    // The dispatch's reference is gone once the event has been raised, so nothing is leaked
    // either.
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(wakeUp.subscriber->idles, 1); // the other subscriber is still called

    wakeUp.manager.Arrive();
    wakeUp.application->ProcessEvents(0);
    EXPECT_EQ(wakeUp.subscriber->idles, 2);
}

TEST(QORDeviceIdleDispatcher, TheIdleEventAndNotificationAreKnownByTheirNames)
{
    const char* event = QORDeviceIdleDispatcher::QORVR_IDLE_EVENT();
    EXPECT_STREQ(event, "QORDeviceIdleDispatcherQORVR_IDLE_EVENTEvt");
    // Compares addresses, not text: repeated calls and the meta class must all give the same
    // pointer, so that events can be told apart by pointer.
    EXPECT_EQ(QORDeviceIdleDispatcher::QORVR_IDLE_EVENT(), event);
    EXPECT_EQ(QORMetaClass::Find("QORDeviceIdleDispatcherQORVR_IDLE_EVENTEvt")->GetName(), event);

    auto* notification = new QORDeviceIdleDispatcherNotification;
    EXPECT_STREQ(notification->IsA(), "QORDeviceIdleDispatcherNotification");
    EXPECT_EQ(notification->IsAKindOf("QORNotification"), 1);
    // A notification that was given no value reads -1.
    EXPECT_EQ(notification->GetValue(), -1);
    EXPECT_STREQ(notification->GetMetaObject()->GetFrameworkWord(), "0");
    notification->Release();
}
