/*
 * Checks how callbacks are registered with a publisher, dispatched and dropped. AddCallback ties a
 * subscriber's method to a named event and returns an identifier above 0, or 0 when refused.
 * Dispatch sends an event through the publisher's manager, and the number it returns is compared
 * with the calls each Listener recorded. Several tests use Listener's action to change things in
 * the middle of a dispatch: they remove or add callbacks, or release the publisher or another
 * subscriber.
 */
#include "QORCallback.h"
#include "QORCallbackManager.h"
#include "QORCommand.h"
#include "QORMetaClass.h"
#include "QORNotification.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every call; an optional action runs inside the callback.
class Listener : public QORBaseUnknown {
public:
    // The event name is copied into a string, but the pointers are kept as received, for comparing
    // identity only; they own nothing.
    struct Call {
        std::string event;
        void* datum;
        QORNotification* notification;
        void* clientData;
        int id;
        std::thread::id thread;
    };

    // The parameters must fit QORSubscriberMethod, because onEvent casts this method to it. The
    // call is recorded before the action runs, so the record is complete whatever the action does.
    void OnEvent(const char* event, void* datum, QORNotification* notification, void* clientData, int id)
    {
        calls.push_back({event, datum, notification, clientData, id, std::this_thread::get_id()});
        if (action)
            action(id);
    }

    std::vector<Call> calls;
    std::function<void(int)> action;
};

// The cast from a Listener method to the base's method type is valid only if the subscriber it is
// called on really is a Listener.
const QORSubscriberMethod onEvent = static_cast<QORSubscriberMethod>(&Listener::OnEvent);

// Sets the flag, if one was given, when it is destroyed, so tests can see when its last reference
// went.
class Publisher : public QORBaseUnknown {
public:
    explicit Publisher(bool* destroyed = nullptr) : _destroyed(destroyed) {}
    ~Publisher() override
    {
        if (_destroyed)
            *_destroyed = true;
    }

private:
    bool* _destroyed;
};

// Returns the number of callbacks called, or -1 for a null event. The publisher must have a
// manager, because the result of the lookup is used unchecked.
int Dispatch(QORBaseUnknown* publisher, const char* event, QORNotification* notification = nullptr,
             void* datum = nullptr)
{
    return GetDefaultCallbackManager(publisher)->DispatchCallbacks(event, notification, datum);
}

} // namespace

TEST(QORCallback, IdentifiersAreUniqueAcrossPublishersAndThreads)
{
    Listener listener;
    Publisher first, second;
    std::vector<int> ids;
    ids.push_back(AddCallback(&listener, &first, "A", onEvent, nullptr));
    ids.push_back(AddCallback(&listener, &second, "A", onEvent, nullptr));

    // One bucket per thread, all created before the threads start, so no two threads touch the
    // same vector.
    std::vector<std::vector<int>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& bucket : perThread) {
        threads.emplace_back([&bucket] {
            // Each thread has its own subscriber and publisher, which leaves the source of
            // identifiers as what the threads share.
            Listener own;
            Publisher publisher;
            for (int i = 0; i < 200; ++i)
                bucket.push_back(AddCallback(&own, &publisher, "B", onEvent, nullptr));
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& bucket : perThread)
        ids.insert(ids.end(), bucket.begin(), bucket.end());

    for (int id : ids)
        EXPECT_GT(id, 0);
    // 2 + 4 * 200 = 802 identifiers must all differ, even though a thread's callbacks end with its
    // locals while others may still be registering.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
}

TEST(QORCallback, DispatchCallsTheEventsCallbacksInOrderOnTheCallingThread)
{
    Listener first, second, other;
    Publisher publisher;
    // The subscriber serves as its own client data, so a mix-up between the two registrations
    // would show.
    int a1 = AddCallback(&first, &publisher, "QORTestA", onEvent, &first);
    int a2 = AddCallback(&second, &publisher, "QORTestA", onEvent, &second);
    AddCallback(&other, &publisher, "QORTestB", onEvent, nullptr);
    QORNotification notification;
    int datum = 0;

    // Dispatches from another thread to show that callbacks run on the caller's thread. The join
    // also makes the recorded calls readable here without a lock.
    std::thread([&] { EXPECT_EQ(Dispatch(&publisher, "QORTestA", &notification, &datum), 2); }).join();

    ASSERT_EQ(first.calls.size(), 1u);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_TRUE(other.calls.empty());
    const Listener::Call& call = first.calls[0];
    EXPECT_EQ(call.event, "QORTestA");
    EXPECT_EQ(call.datum, &datum);
    EXPECT_EQ(call.notification, &notification);
    EXPECT_EQ(call.clientData, &first);
    EXPECT_EQ(call.id, a1);
    EXPECT_EQ(second.calls[0].id, a2);
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.thread, second.calls[0].thread);
}

TEST(QORCallback, TheNotificationFormDispatchesTheEventNamedByItsClass)
{
    QORMetaClass* meta =
        fct_RetrieveMetaObject("QORTestNamedEvt", 1, QORNotification::MetaObject(), "QORNull", "Visualization", 0);
    // Answers with the meta-class it was given, so the manager sees the name QORTestNamedEvt
    // without a full class having been declared for it.
    class Named : public QORNotification {
    public:
        explicit Named(QORMetaClass* meta) : _meta(meta) {}
        QORMetaClass* GetMetaObject() const override { return _meta; }

    private:
        QORMetaClass* _meta;
    };
    Listener listener;
    Publisher publisher;
    AddCallback(&listener, &publisher, meta->GetName(), onEvent, nullptr);
    // Subscribes to the base class's name as well. The dispatch must return 1, not 2: only the
    // notification's own class name is used as the event, not those of its bases.
    AddCallback(&listener, &publisher, "QORNotification", onEvent, nullptr);
    Named notification(meta);
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->DispatchCallbacks(&notification, nullptr), 1);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].event, "QORTestNamedEvt");
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->DispatchCallbacks(nullptr, nullptr), -1);
}

TEST(QORCallback, ACallbackRemovedDuringADispatchIsNotCalledAfterwards)
{
    Listener first, second, third;
    Publisher publisher;
    AddCallback(&first, &publisher, "E", onEvent, nullptr);
    int secondId = AddCallback(&second, &publisher, "E", onEvent, nullptr);
    int thirdId = AddCallback(&third, &publisher, "E", onEvent, nullptr);
    // Runs before second's turn, because callbacks are called in the order they were added.
    first.action = [&](int) { EXPECT_EQ(RemoveCallback(&second, &publisher, secondId), 1); };
    // A callback may also remove itself.
    third.action = [&](int id) { EXPECT_EQ(RemoveCallback(&third, &publisher, id), 1); };

    // First and third ran; second was removed before it was reached.
    EXPECT_EQ(Dispatch(&publisher, "E"), 2);
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(third.calls.size(), 1u);
    // The callback already removed itself during the dispatch, so there is nothing left to remove.
    EXPECT_EQ(RemoveCallback(&third, &publisher, thirdId), 0);

    // Cleared because second is already gone: running the action again would get 0 where it
    // expects 1.
    first.action = nullptr;
    EXPECT_EQ(Dispatch(&publisher, "E"), 1);
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->CountCallbacks("E"), 1);
}

TEST(QORCallback, ACallbackAddedDuringADispatchWaitsForTheNextOne)
{
    Listener first, late;
    Publisher publisher;
    AddCallback(&first, &publisher, "E", onEvent, nullptr);
    // Keeps the second dispatch from registering late once more.
    bool added = false;
    first.action = [&](int) {
        if (!added)
            AddCallback(&late, &publisher, "E", onEvent, nullptr);
        added = true;
    };
    EXPECT_EQ(Dispatch(&publisher, "E"), 1);
    EXPECT_TRUE(late.calls.empty());
    // The callback added in the first round now takes part beside first.
    EXPECT_EQ(Dispatch(&publisher, "E"), 2);
    EXPECT_EQ(late.calls.size(), 1u);
}

TEST(QORCallback, ThePublisherLivesUntilTheDispatchReturns)
{
    struct Case {
        const char* name;
        // Covers a plain object, whose manager is separate from it, and a manager that publishes
        // its own events, where losing the publisher would mean losing the list being walked.
        bool publisherIsItsOwnManager;
    } cases[] = {{"plain publisher", false}, {"manager as publisher", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool destroyed = false;
        class ManagerPublisher : public QORCallbackManager {
        public:
            explicit ManagerPublisher(bool* destroyed) : _destroyed(destroyed) {}
            ~ManagerPublisher() override { *_destroyed = true; }

        private:
            bool* _destroyed;
        };
        QORBaseUnknown* publisher = c.publisherIsItsOwnManager ? static_cast<QORBaseUnknown*>(new ManagerPublisher(&destroyed))
                                                               : new Publisher(&destroyed);
        Listener first, second;
        AddCallback(&first, publisher, "E", onEvent, nullptr);
        AddCallback(&second, publisher, "E", onEvent, nullptr);
        bool aliveInCallback = false;
        // Drops the only reference the test holds while the dispatch is running, so the dispatch
        // itself must keep the publisher alive until second has been called.
        first.action = [&](int) { publisher->Release(); };
        second.action = [&](int) { aliveInCallback = !destroyed; };
        EXPECT_EQ(Dispatch(publisher, "E"), 2);
        EXPECT_TRUE(aliveInCallback);
        // Once Dispatch returns, the publisher pointer dangles; only the flag may be read.
        EXPECT_TRUE(destroyed);
    }
}

TEST(QORCallback, ASubscriberThatGoesLeavesNoCallback)
{
    Publisher publisher;
    Listener survivor;
    // Both are on the heap so that they can end at a chosen moment, before their publisher.
    auto* doomed = new Listener;
    auto* doomedLater = new Listener;
    AddCallback(doomed, &publisher, "E", onEvent, nullptr);
    AddCallback(&survivor, &publisher, "E", onEvent, nullptr);
    AddCallback(doomedLater, &publisher, "E", onEvent, nullptr);
    AddCallback(doomed, &publisher, "F", onEvent, nullptr);
    doomed->Release();
    // Four callbacks were added and doomed held two of them, on E and F, so survivor's and
    // doomedLater's remain.
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->CountCallbacks(), 2);

    // Destroyed by an earlier callback of the same dispatch: not called.
    survivor.action = [&](int) { doomedLater->Release(); };
    // Survivor was added before doomedLater, so it runs first and releases it; the dispatch
    // therefore calls one callback, not two.
    EXPECT_EQ(Dispatch(&publisher, "E"), 1);
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->CountCallbacks(), 1);
}

TEST(QORCallback, APublisherThatGoesTakesItsCallbacksWithIt)
{
    // Under the sanitizers: a manager left behind leaks, an entry left behind
    // is touched by the listener's own end.
    auto* listener = new Listener;
    auto* publisher = new Publisher;
    // A manager used directly as the publisher, to cover that way of ending too.
    auto* manager = new QORCallbackManager;
    AddCallback(listener, publisher, "E", onEvent, nullptr);
    AddCallback(listener, manager, "E", onEvent, nullptr);
    publisher->Release();
    manager->Release();
    // The opposite order: this publisher outlives the listener, whose entry must disappear with
    // it.
    Publisher survivor;
    AddCallback(listener, &survivor, "E", onEvent, nullptr);
    listener->Release();
    EXPECT_EQ(GetDefaultCallbackManager(&survivor)->CountCallbacks(), 0);
}

TEST(QORCallback, SubscribersAndRemovalPerSubscriber)
{
    Listener first, second;
    Publisher publisher, otherPublisher;
    AddCallback(&first, &publisher, "E", onEvent, nullptr);
    AddCallback(&second, &publisher, "E", onEvent, nullptr);
    AddCallback(&first, &publisher, "E", onEvent, nullptr);
    AddCallback(&first, &publisher, "F", onEvent, nullptr);
    int elsewhere = AddCallback(&first, &otherPublisher, "E", onEvent, nullptr);

    QORListOfBaseUnknownHolders list;
    list.Append(&publisher); // emptied first
    // First is subscribed to E twice but is listed once, in the place of its first registration: 2
    // subscribers from 3 callbacks.
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->GetSubscribers("E", list), 2);
    ASSERT_EQ(list.Size(), 2);
    // The list counts from 1, and an index past the end gives null.
    EXPECT_EQ(list[1], &first);
    EXPECT_EQ(list[2], &second);
    EXPECT_EQ(list[3], nullptr);
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->GetSubscribers("None", list), 0);
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->GetSubscribers(nullptr, list), -1);

    // An identifier of another publisher removes nothing here.
    EXPECT_EQ(RemoveCallback(&first, &publisher, elsewhere), 0);
    // Removes first's two callbacks on E and the one on F. Second's callback stays, and so does
    // the one first has with the other publisher.
    EXPECT_EQ(RemoveSubscriberCallbacks(&first, &publisher), 3);
    EXPECT_EQ(GetDefaultCallbackManager(&publisher)->CountCallbacks(), 1);
    EXPECT_EQ(GetDefaultCallbackManager(&otherPublisher)->CountCallbacks(), 1);
}

TEST(QORCallback, NullArgumentsAreRefused)
{
    Listener listener;
    Publisher publisher;
    // Adding refuses with 0, which no valid identifier equals. The removal calls refuse with -1,
    // because 0 there means that nothing matched.
    EXPECT_EQ(AddCallback(nullptr, &publisher, "E", onEvent, nullptr), 0);
    EXPECT_EQ(AddCallback(&listener, nullptr, "E", onEvent, nullptr), 0);
    EXPECT_EQ(AddCallback(&listener, &publisher, nullptr, onEvent, nullptr), 0);
    EXPECT_EQ(AddCallback(&listener, &publisher, "E", nullptr, nullptr), 0);
    EXPECT_EQ(RemoveCallback(nullptr, &publisher, 1), -1);
    EXPECT_EQ(RemoveSubscriberCallbacks(&listener, nullptr), -1);
    EXPECT_EQ(GetDefaultCallbackManager(nullptr), nullptr);
    EXPECT_EQ(Dispatch(&publisher, nullptr), -1);
}

TEST(QORCallback, ACommandPublishesThroughItsCallbackManager)
{
    Listener listener;
    QORCommand command;
    AddCallback(&listener, &command, "E", onEvent, nullptr);
    ASSERT_NE(command.GetCallbackManager(), nullptr);
    // Both routes must lead to one manager; otherwise callbacks added by one would be missed by a
    // dispatch through the other.
    EXPECT_EQ(command.GetCallbackManager(), GetDefaultCallbackManager(&command));
    EXPECT_EQ(command.GetCallbackManager()->DispatchCallbacks("E", nullptr, nullptr), 1);

    // A command may decline to publish by returning no manager, and AddCallback then refuses as it
    // does for a null argument.
    class Silent : public QORCommand {
    public:
        QORCallbackManager* GetCallbackManager() override { return nullptr; }
    } silent;
    EXPECT_EQ(AddCallback(&listener, &silent, "E", onEvent, nullptr), 0);
}
