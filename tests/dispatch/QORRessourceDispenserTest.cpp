/*
 * Drives the shared ressource dispenser through scripted changes and checks who has access, what
 * the queues hold and which ressources exist. A case is a list of steps joined by Script; RunCase
 * plays it on one held dispenser, and RunCases then checks that the state went away with the last
 * reference. The other tests call the dispenser directly, for the focus event, a release from
 * inside that event, the counting of the shared instance and its class answers. Because the
 * instance is shared, a test must give back the references it takes, or later tests start with its
 * users.
 */
#include "QORRessourceDispenser.h"

#include "QORCallback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the shared dispenser for one test and gives it back.
class DispenserHold {
public:
    DispenserHold() : dispenser(QORRessourceDispenser::GetDispenser()) {}
    // A failed ASSERT returns from the test at once; the release still runs then, so the count is
    // not left one too high for the tests that follow.
    ~DispenserHold()
    {
        // The tests check for null only after the hold is built, so a null pointer can get here.
        if (dispenser)
            dispenser->Release();
    }
    // A copy would release the one counted reference a second time.
    DispenserHold(const DispenserHold&) = delete;
    DispenserHold& operator=(const DispenserHold&) = delete;

    QORRessourceDispenser* dispenser;
};

std::vector<int> QueueOf(QORRessourceDispenser& dispenser, int ressource)
{
    QORRawCollint queue;
    dispenser.GetQueue(ressource, queue);
    std::vector<int> users;
    // The collection counts from 1 up to and including Size(). The user on top comes last: with 2
    // registered on ressource 7 after 1, the result is {1, 2}.
    for (int i = 1; i <= queue.Size(); ++i)
        users.push_back(queue[i]);
    return users;
}

// ---------------------------------------------------------------------------
// Scripts of operations with checks between them: a stale access cache shows
// as a wrong answer right after the change that should have refreshed it.

enum class Op {
    User,            // AddUser(a)
    Follow,          // AddUserRessource(a, b)
    Focus,           // GiveFocus(a)
    Link,            // AddConstraint(a, b)
    Unlink,          // RemoveConstraint(a, b)
    Drop,            // RemoveUser(a)
    Unfollow,        // RemoveUserRessource(a, b)
    Has,             // expect HasAccess(a) == (b != 0)
    Ressource,       // expect IsRessource(a) == b
    Queue            // expect the queue of ressource a to be queue (top last)
};

// Fields left out keep their defaults, so {Op::User, 1} has b 0 and an empty queue. A Queue step
// has to write the unused b to reach the list, as in {Op::Queue, 7, 0, {1, 2}}.
struct Step {
    Op op;
    int a = 0;
    int b = 0;
    std::vector<int> queue = {};
};

// A user that follows ressources and is put on top of them, as a dispatcher
// registers a new device callback.
std::vector<Step> Register(int user, std::vector<int> ressources)
{
    std::vector<Step> steps{{Op::User, user}};
    for (int r : ressources)
        steps.push_back({Op::Follow, user, r});
    // Focus has to come last: following alone puts nobody in a queue, and the focus acts on the
    // ressources followed by then. Register(1, {7, 8}) gives User 1, Follow 1 7, Follow 1 8, Focus
    // 1.
    steps.push_back({Op::Focus, user});
    return steps;
}

// Joins the parts in the order given. The steps are copied, so one setup can serve many cases.
std::vector<Step> Script(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// A failed check does not stop the script, so later failures of a case may only follow from its
// first one.
void RunCase(const Case& c)
{
    DispenserHold hold;
    ASSERT_NE(hold.dispenser, nullptr);
    QORRessourceDispenser& d = *hold.dispenser;
    int index = 0;
    for (const Step& s : c.steps) {
        ++index;
        // Steps count from 1 over the joined script. After Register(1, {7}) and Register(2, {7}),
        // three steps each, the first check is step 7.
        SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(index));
        switch (s.op) {
        case Op::User: d.AddUser(s.a); break;
        case Op::Follow: d.AddUserRessource(s.a, s.b); break;
        case Op::Focus: d.GiveFocus(s.a); break;
        case Op::Link: d.AddConstraint(s.a, s.b); break;
        case Op::Unlink: d.RemoveConstraint(s.a, s.b); break;
        case Op::Drop: d.RemoveUser(s.a); break;
        case Op::Unfollow: d.RemoveUserRessource(s.a, s.b); break;
        case Op::Has: EXPECT_EQ(d.HasAccess(s.a), s.b != 0) << "user " << s.a; break;
        case Op::Ressource: EXPECT_EQ(d.IsRessource(s.a), s.b) << "ressource " << s.a; break;
        case Op::Queue: EXPECT_EQ(QueueOf(d, s.a), s.queue) << "queue of " << s.a; break;
        }
    }
}

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // RunCase has given its reference back when it returns, so the get below should find no
        // instance left from the case.
        RunCase(c);
        // Every case starts from a new, empty dispenser.
        QORRessourceDispenser* fresh = QORRessourceDispenser::GetDispenser();
        ASSERT_NE(fresh, nullptr);
        // User 1 is asked for because each script adds it; a new script should do the same, or
        // this check says nothing about it.
        EXPECT_EQ(fresh->IsUser(1), 0) << c.name << " left its state behind";
        fresh->Release();
    }
}

// Pins the access rule without constraints: a user has access while, for each ressource it
// follows, the queue is empty or has that user on top. In the case with two ressources, user 1
// still tops 7 but has 2 above it on 8, so it loses access as a whole until 2 is dropped.
TEST(QORRessourceDispenserTest, QueuesGiveEachRessourceToTheNewestUser)
{
    RunCases({
        {"newest on top holds, removal hands back",
         Script({Register(1, {7}), Register(2, {7}),
                 {{Op::Has, 2, 1}, {Op::Has, 1, 0}, {Op::Queue, 7, 0, {1, 2}},
                  {Op::Drop, 2}, {Op::Has, 1, 1}, {Op::Has, 2, 0}, {Op::Queue, 7, 0, {1}}}})},
        {"removing the middle of three keeps the top",
         Script({Register(1, {7}), Register(2, {7}), Register(3, {7}),
                 {{Op::Drop, 2}, {Op::Has, 3, 1}, {Op::Has, 1, 0}, {Op::Queue, 7, 0, {1, 3}},
                  {Op::Drop, 3}, {Op::Has, 1, 1}}})},
        {"focus again moves a user back on top",
         Script({Register(1, {7}), Register(2, {7}),
                 {{Op::Focus, 1}, {Op::Has, 1, 1}, {Op::Has, 2, 0}, {Op::Queue, 7, 0, {2, 1}}}})},
        {"losing one of two ressources loses access altogether",
         Script({Register(1, {7, 8}), Register(2, {8}),
                 {{Op::Has, 1, 0}, {Op::Has, 2, 1}, {Op::Queue, 7, 0, {1}}, {Op::Drop, 2}, {Op::Has, 1, 1}}})},
        {"an empty queue does not block",
         {{Op::User, 1}, {Op::Follow, 1, 7}, {Op::Has, 1, 1}, {Op::Queue, 7, 0, {}}}},
        {"a follower not yet queued is blocked by the one on top",
         {{Op::User, 1}, {Op::User, 2}, {Op::Follow, 1, 7}, {Op::Follow, 2, 7}, {Op::Focus, 2},
          {Op::Has, 1, 0}, {Op::Has, 2, 1}, {Op::Queue, 7, 0, {2}}}},
        {"following nothing gives access, also when added after a computation",
         Script({Register(1, {7}), {{Op::Has, 1, 1}, {Op::User, 2}, {Op::Has, 2, 1}, {Op::Has, 1, 1}}})},
        {"adding a user or a ressource twice changes nothing",
         Script({Register(1, {7}), Register(2, {7}),
                 {{Op::User, 1}, {Op::Follow, 1, 7}, {Op::Has, 2, 1}, {Op::Queue, 7, 0, {1, 2}}}})},
    });
}

// A user also loses access when a user it reaches over constraints is not on top of its own
// ressources. Constraints work in both directions: Link 1 3 is undone by Unlink 3 1, and Link 6 1
// silences 6. In the cycle case, 5 reaches 1 by way of 4, and 1 lies under 2 on ressource 7, so 5
// is silenced, while 2, linked to nobody, keeps access.
TEST(QORRessourceDispenserTest, ConstraintsSilencePartnersThroughChains)
{
    // Users 1 and 2 share ressource 7 and 2 is on top; 3, 4 and 5 each hold a
    // ressource of their own.
    const std::vector<Step> setup =
        Script({Register(1, {7}), Register(2, {7}), Register(3, {9}), Register(4, {10}), Register(5, {11})});
    // Several scripts ask Has before a change as well as after it, so that an answer has already
    // been computed when the change comes. An unknown user such as 99 has no access, unlike a
    // known user that follows nothing.
    RunCases({
        {"a constraint silences its partner until it is removed",
         Script({setup, {{Op::Has, 3, 1}, {Op::Link, 1, 3}, {Op::Has, 3, 0}, {Op::Has, 1, 0},
                         {Op::Unlink, 3, 1}, {Op::Has, 3, 1}}})},
        {"the partner has access again once the user holds its ressources",
         Script({setup, {{Op::Link, 1, 3}, {Op::Has, 3, 0}, {Op::Focus, 1}, {Op::Has, 3, 1}, {Op::Has, 2, 0}}})},
        {"constraints between users with access change nothing",
         Script({setup, {{Op::Link, 3, 4}, {Op::Has, 3, 1}, {Op::Has, 4, 1}}})},
        {"a chain passes the loss on, unlinked users keep access",
         Script({setup, {{Op::Link, 1, 3}, {Op::Link, 3, 4}, {Op::Has, 4, 0}, {Op::Has, 3, 0},
                         {Op::Has, 5, 1}, {Op::Has, 2, 1}}})},
        {"a cycle of constraints ends the walk",
         Script({setup, {{Op::Link, 1, 3}, {Op::Link, 3, 4}, {Op::Link, 4, 1}, {Op::Link, 4, 5},
                         {Op::Has, 5, 0}, {Op::Has, 4, 0}, {Op::Has, 2, 1}}})},
        {"a user without ressources is silenced by its partner",
         Script({setup, {{Op::User, 6}, {Op::Has, 6, 1}, {Op::Link, 6, 1}, {Op::Has, 6, 0}}})},
        {"removing the middle of a chain frees its far end",
         Script({setup, {{Op::Link, 1, 3}, {Op::Link, 3, 4}, {Op::Drop, 3}, {Op::Has, 4, 1}, {Op::Has, 1, 0}}})},
        {"a removed user's constraints go with it",
         Script({setup, {{Op::Link, 1, 3}, {Op::Drop, 1}, {Op::Has, 3, 1}, {Op::User, 1}},
                 // A new user 1 is not linked to 3: it keeps access when 3 loses it.
                 Register(8, {9}), {{Op::Has, 3, 0}, {Op::Has, 1, 1}}})},
        {"constraints naming unknown users change nothing",
         Script({setup, {{Op::Has, 3, 1}, {Op::Link, 3, 99}, {Op::Link, 99, 1}, {Op::Has, 3, 1},
                         {Op::Link, 1, 3}, {Op::Unlink, 3, 99}, {Op::Has, 3, 0}, {Op::Has, 99, 0}}})},
        {"a user linked to itself is not silenced by it",
         Script({setup, {{Op::Link, 3, 3}, {Op::Has, 3, 1}, {Op::Drop, 3}, {Op::Has, 4, 1}}})},
    });
}

// A ressource lives as long as one user follows it. With 1 on {7, 8, 9} and 2 on {8}, dropping 1
// ends 7 and 9 but keeps 8 with the queue {2}. Unfollowing takes the user out of the queue too,
// and a user left with no ressource has access.
TEST(QORRessourceDispenserTest, RemovalHandsRessourcesBackAndDropsUnfollowedOnes)
{
    RunCases({
        {"removing the last follower removes the ressource and its queue",
         Script({Register(1, {7}), {{Op::Unfollow, 1, 7}, {Op::Ressource, 7, 0}, {Op::Has, 1, 1}}})},
        {"with another follower left, the ressource stays and passes to it",
         Script({Register(1, {7}), Register(2, {7}),
                 {{Op::Unfollow, 2, 7}, {Op::Ressource, 7, 1}, {Op::Queue, 7, 0, {1}},
                  {Op::Has, 1, 1}, {Op::Has, 2, 1}}})},
        {"a ressource the user does not follow stays",
         Script({Register(1, {7}), Register(2, {8}),
                 {{Op::Unfollow, 1, 8}, {Op::Ressource, 8, 1}, {Op::Has, 2, 1}, {Op::Unfollow, 99, 7},
                  {Op::Ressource, 7, 1}}})},
        {"removing a user that alone follows three ressources removes all three",
         Script({Register(1, {7, 8, 9}), Register(2, {8}),
                 {{Op::Drop, 1}, {Op::Ressource, 7, 0}, {Op::Ressource, 9, 0}, {Op::Ressource, 8, 1},
                  {Op::Queue, 8, 0, {2}}, {Op::Has, 2, 1}}})},
        {"removing an unknown user changes nothing",
         Script({Register(1, {7}), Register(2, {7}), {{Op::Drop, 99}, {Op::Has, 2, 1}, {Op::Has, 1, 0}}})},
        {"a removed user can come back as a new one",
         Script({Register(1, {7}), {{Op::Drop, 1}}, Register(1, {7}), {{Op::Has, 1, 1}, {Op::Queue, 7, 0, {1}}}})},
    });
}

// ---------------------------------------------------------------------------
// The focus event

class FocusListener : public QORBaseUnknown {
public:
    // What one event told, copied while the callback runs, so that the record does not depend on
    // how long the notification lives.
    struct Call {
        std::string event;
        void* datum;
        std::string notificationClass;
        bool focusNotification;
        bool accessOfWatched;
    };

    void OnFocus(const char* event, void* datum, QORNotification* notification, void*, int)
    {
        // A std::string must not be built from a null pointer, hence the test on event.
        Call call{event ? event : "", datum, "", false, false};
        if (notification) {
            call.notificationClass = notification->IsA();
            call.focusNotification = notification->IsAKindOf("QORNotification") != 0;
        }
        // Asked inside the callback, so the answer is the state at the time of the event and not
        // the one at the end of the test. Listeners without a dispenser only record the call.
        if (dispenser)
            call.accessOfWatched = dispenser->HasAccess(watched);
        calls.push_back(call);
    }

    // Not counted: the test's own hold has to keep the dispenser alive while this is set.
    QORRessourceDispenser* dispenser = nullptr;
    int watched = 0;
    std::vector<Call> calls;
};

TEST(QORRessourceDispenserTest, FocusEventTellsTheDispensersSubscribersAfterEachChange)
{
    DispenserHold hold;
    QORRessourceDispenser* d = hold.dispenser;
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(QORRessourceDispenser::QORVR_FOCUS(), "QORRessourceDispenserQORVR_FOCUSEvt");

    FocusListener first, second, otherEvent, otherPublisher;
    first.dispenser = second.dispenser = d;
    first.watched = 1;
    second.watched = 2;
    // The cast to the general callback type is valid only as long as the subscriber passed with it
    // really is a FocusListener.
    const auto method = static_cast<QORSubscriberMethod>(&FocusListener::OnFocus);
    ASSERT_GT(AddCallback(&first, d, QORRessourceDispenser::QORVR_FOCUS(), method, nullptr), 0);
    ASSERT_GT(AddCallback(&second, d, QORRessourceDispenser::QORVR_FOCUS(), method, nullptr), 0);
    // Neither another event of the dispenser nor the focus event of another
    // publisher is told.
    ASSERT_GT(AddCallback(&otherEvent, d, "SomeOtherEvt", method, nullptr), 0);
    FocusListener publisher;
    ASSERT_GT(AddCallback(&otherPublisher, &publisher, QORRessourceDispenser::QORVR_FOCUS(), method, nullptr), 0);

    // Each change is followed by one event; the subscribers see the state
    // that the change made.
    d->AddUser(1);
    d->AddUserRessource(1, 7);
    d->GiveFocus(1);
    // The changes tell nobody by themselves: the seven changes here and the three sends give three
    // calls.
    d->SendFocusEvent();
    d->AddUser(2);
    d->AddUserRessource(2, 7);
    d->GiveFocus(2);
    d->SendFocusEvent();
    d->RemoveUser(2);
    d->SendFocusEvent();

    // Event 1: user 1 holds 7 and user 2 is unknown. Event 2: the queue is {1, 2}, so access has
    // moved to 2. Event 3: 2 is gone and 1 holds 7 again.
    const std::vector<bool> firstSaw{true, false, true};
    const std::vector<bool> secondSaw{false, true, false};
    for (FocusListener* listener : {&first, &second}) {
        // Must be fatal, since the loop below indexes three calls.
        ASSERT_EQ(listener->calls.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            const FocusListener::Call& call = listener->calls[k];
            EXPECT_EQ(call.event, "QORRessourceDispenserQORVR_FOCUSEvt");
            EXPECT_EQ(call.datum, d);
            EXPECT_EQ(call.notificationClass, "QORRessourceDispenserQORVR_FOCUSEvt");
            EXPECT_TRUE(call.focusNotification);
            EXPECT_EQ(call.accessOfWatched, (listener == &first ? firstSaw : secondSaw)[k]) << "event " << k + 1;
        }
    }
    EXPECT_TRUE(otherEvent.calls.empty());
    EXPECT_TRUE(otherPublisher.calls.empty());

    // Once unsubscribed, a listener is told no more.
    RemoveSubscriberCallbacks(&first, d);
    d->SendFocusEvent();
    EXPECT_EQ(first.calls.size(), 3u);
    // The fourth call shows that the event was really sent while the first listener stayed at
    // three.
    EXPECT_EQ(second.calls.size(), 4u);

    // The listeners are locals declared after the hold, so they end before the dispenser is given
    // back; their callbacks are taken off first, so that none is left naming a dead listener.
    RemoveSubscriberCallbacks(&second, d);
    RemoveSubscriberCallbacks(&otherEvent, d);
    RemoveSubscriberCallbacks(&otherPublisher, &publisher);
}

// A subscriber that gives back the last reference while it is told (its
// dispatcher destroyed from a focus callback) must not pull the dispenser
// away under the running event.
class ReleasingListener : public QORBaseUnknown {
public:
    void OnFocus(const char*, void*, QORNotification*, void*, int)
    {
        ++calls;
        if (dispenser) {
            QORRessourceDispenser* last = dispenser;
            // Cleared before the release, so that a further call would skip this branch and the
            // one reference is given back once. The callback is removed before Release because the
            // dispenser may not be used after it.
            dispenser = nullptr;
            RemoveSubscriberCallbacks(this, last);
            last->Release();
        }
    }
    QORRessourceDispenser* dispenser = nullptr;
    int calls = 0;
};

TEST(QORRessourceDispenserTest, LastReleaseDuringTheFocusEventIsSafe)
{
    ReleasingListener listener;
    listener.dispenser = QORRessourceDispenser::GetDispenser();
    ASSERT_NE(listener.dispenser, nullptr);
    // A plain copy without a reference of its own; it may not be used after SendFocusEvent
    // returns, as the listener has released the dispenser by then.
    QORRessourceDispenser* d = listener.dispenser;
    ASSERT_GT(AddCallback(&listener, d, QORRessourceDispenser::QORVR_FOCUS(),
                          static_cast<QORSubscriberMethod>(&ReleasingListener::OnFocus), nullptr),
              0);
    // The count reaches zero inside OnFocus, while this call is still running on the dispenser.
    d->SendFocusEvent();
    EXPECT_EQ(listener.calls, 1);

    // The shared instance is gone: the next get starts an empty one.
    QORRessourceDispenser* fresh = QORRessourceDispenser::GetDispenser();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->IsUser(1), 0);
    fresh->Release();
}

// ---------------------------------------------------------------------------
// The shared instance

TEST(QORRessourceDispenserTest, SharedInstanceIsCountedAndStartsAnewAfterTheLastRelease)
{
    // The references held go 2, 1 after b, 2 with c, 1 after c and 0 after a; only the last step
    // ends the instance.
    QORRessourceDispenser* a = QORRessourceDispenser::GetDispenser();
    QORRessourceDispenser* b = QORRessourceDispenser::GetDispenser();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    a->AddUser(1);

    // One holder left: the instance and its state stay.
    b->Release();
    QORRessourceDispenser* c = QORRessourceDispenser::GetDispenser();
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->IsUser(1), 1);
    c->Release();

    // The last release destroys it; the next get creates a new, empty one.
    a->Release();
    QORRessourceDispenser* d = QORRessourceDispenser::GetDispenser();
    ASSERT_NE(d, nullptr);
    // The new instance is known by its missing user, not by its address, since the allocator may
    // hand out the old address again.
    EXPECT_EQ(d->IsUser(1), 0);
    d->Release();
}

TEST(QORRessourceDispenserTest, AnswersForItsClassAndItsBase)
{
    DispenserHold hold;
    QORRessourceDispenser* d = hold.dispenser;
    ASSERT_NE(d, nullptr);
    // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(d->IsA(), "QORRessourceDispenser");
    EXPECT_STREQ(QORRessourceDispenser::ClassName(), "QORRessourceDispenser");
    EXPECT_TRUE(d->IsAKindOf("QORRessourceDispenser"));
    EXPECT_TRUE(d->IsAKindOf("QORBaseUnknown"));
    EXPECT_FALSE(d->IsAKindOf("QORNotification"));
    EXPECT_EQ(d->GetMetaObject(), QORRessourceDispenser::MetaObject());
}

} // namespace
