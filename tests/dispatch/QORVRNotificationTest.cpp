// The notification built from an event, and the names the dispatch classes
// answer to (callback events are matched by these strings).

#include "QORVRNotification.h"

#include "QORDeviceBoxDispatcher.h"
#include "QORDeviceGenericField.h"
#include "QORMetaClass.h"
#include "QORVRDeviceEvent.h"
#include "QORVRDispatcherOnIdle.h"

#include "BrokerlessHost.h"
#include "DispatchTestHost.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace dispatchtest;

static_assert(!std::is_copy_constructible_v<QORVRNotification> && !std::is_copy_assignable_v<QORVRNotification>);

namespace {

QORVRDeviceEvent* CounterEvent(int value, int seconds)
{
    // The field gets the address of a parameter that dies with this call. That works because the
    // field copies the values during construction, so the event carries its own integer
    // afterwards.
    return new QORVRDeviceEvent(7, 3, QORTimeValue{seconds, 0}, new QORDeviceGenericField(1, &value, 0, nullptr, 0, nullptr),
                                nullptr);
}

} // namespace

// Building on the second of three events separates two behaviours: copying from the given event
// onwards, and copying the whole chain. The copy has to read 2, then 1, then end; the newer event
// with value 3 must not appear in it.
TEST(VRNotificationTest, BuiltFromAnEventItKeepsItsOwnCopyOfTheChain)
{
    // A chain of three, newest first; the notification is built on the second.
    QORVRDeviceEvent* newest = CounterEvent(3, 30);
    QORVRDeviceEvent* middle = CounterEvent(2, 20);
    QORVRDeviceEvent* oldest = CounterEvent(1, 10);
    newest->SetNextEvent(middle);
    middle->SetNextEvent(oldest);

    auto* notification = new QORVRNotification(middle);
    const QORVRDeviceEvent* copy = notification->GetEventChain();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(middle, copy);
    // The content is equal but the ID is not: a copied event is an object with an identity of its
    // own.
    EXPECT_NE(middle->GetEventID(), copy->GetEventID());
    EXPECT_EQ(2, copy->GetIntegerValue()[0]);
    ASSERT_NE(nullptr, copy->NextEvent());
    EXPECT_EQ(1, copy->NextEvent()->GetIntegerValue()[0]);
    EXPECT_EQ(nullptr, copy->NextEvent()->NextEvent());
    // The walk answers from a client iterator only.
    EXPECT_EQ(nullptr, notification->Current());
    EXPECT_EQ(nullptr, notification->Newest());
    EXPECT_EQ(nullptr, notification->Oldest());
    EXPECT_EQ(nullptr, notification->Older());
    EXPECT_EQ(nullptr, notification->Newer());
    notification->Release();

    // The original chain is untouched (the sanitizers see any double free).
    EXPECT_EQ(middle, newest->NextEvent());
    EXPECT_EQ(oldest, middle->NextEvent());
    // The followers go first, then the head, because deleting the chain takes both steps. The
    // notification was released earlier, so these three events are still the test's to destroy.
    newest->ApplyDeleteToFollowers();
    delete newest;

    // The cast selects the constructor taking an event, since another one takes a client iterator
    // and a bare nullptr would fit both. A null event still yields a chain, made of a single event
    // without a follower.
    auto* fromNothing = new QORVRNotification(static_cast<QORVRDeviceEvent*>(nullptr));
    ASSERT_NE(nullptr, fromNothing->GetEventChain());
    EXPECT_EQ(nullptr, fromNothing->GetEventChain()->NextEvent());
    fromNothing->Release();
}

using DispatchNamesTest = BrokerlessHost;

TEST_F(DispatchNamesTest, ClassesAndEventsAnswerToTheirNames)
{
    // Without an iterator there is nothing to walk, so Newest answers null instead of failing, and
    // the value is 0.
    auto* notification = new QORVRNotification(static_cast<QORVRClientIterator*>(nullptr));
    EXPECT_STREQ("QORVRNotification", notification->IsA());
    EXPECT_TRUE(notification->IsAKindOf("QORNotification"));
    EXPECT_EQ(0, notification->GetValue());
    EXPECT_EQ(nullptr, notification->Newest());
    EXPECT_EQ(nullptr, QORVRNotification::CreateItself());
    notification->Release();

    Held<QORVRDispatcherOnIdle> dispatcher(new QORVRDispatcherOnIdle());
    // The object is a QORVRDispatcherOnIdle but reports the name of its base, so code comparing
    // class names cannot tell the two apart.
    EXPECT_STREQ("QORVRDispatcher", dispatcher->IsA());
    EXPECT_TRUE(dispatcher->IsAKindOf("QORBaseUnknown"));
    EXPECT_EQ(nullptr, QORVRDispatcher::CreateItself());

    EXPECT_STREQ("QORDeviceBoxDispatcherQORVR_DEVICE_EVENTEvt", QORDeviceBoxDispatcher::QORVR_DEVICE_EVENT());
    EXPECT_STREQ("QORDeviceBoxDispatcherQORVR_FOCUS_CHANGEEvt", QORDeviceBoxDispatcher::QORVR_FOCUS_CHANGE());
    // The event string is also the name of a registered metaclass, which descends from
    // QORNotification. Changing the string would therefore break this lookup as well as the
    // matching of callbacks.
    QORMetaClass* deviceEvent = QORMetaClass::Find(QORDeviceBoxDispatcher::QORVR_DEVICE_EVENT());
    ASSERT_NE(nullptr, deviceEvent);
    EXPECT_TRUE(deviceEvent->IsAKindOf("QORNotification"));
    auto* holder = new QORDeviceBoxDispatcher();
    EXPECT_STREQ("QORCallbackManager", holder->IsA());
    holder->Release();
}
