/*
 * These tests pin down how a device event identifies itself, orders itself by time, links into a
 * doubly linked chain and owns its value and description. Events are built with stamps and
 * references from the test helpers, and a chain is then checked by the order of its references
 * from head to tail. Linking calls can split one chain into several, so each test ends by
 * destroying the pieces that are left. Identifiers come from one counter shared by the events of a
 * process, which is why the first test can expect exact numbers. Copying comes in three forms that
 * the tests keep apart: a single event, an event with its followers, and a copy into an existing
 * event.
 */
#include "QORVRDeviceEvent.h"

#include "EventTestHelpers.h"
#include "QORUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

using namespace eventtest;

namespace {

// Builds an event of driver 4 with two integers, one boolean, three doubles and a description
// named Tracker with number 2. The event takes over the new field, while the description is only
// copied, so the local object may go at the return. The arrays are locals too, and the later reads
// of the values rely on the field keeping its own copies. The first integer is a parameter so that
// events of one chain can be told apart by value.
QORVRDeviceEvent* WithValues(int reference, int seconds, int firstInteger)
{
    const int integers[] = {firstInteger, 2};
    const int booleans[] = {1};
    const double doubles[] = {0.5, 1.5, 2.5};
    QORInfoDeviceEvent info;
    info.SetInfoType("Tracker", 2);
    return new QORVRDeviceEvent(4, reference, QORTimeValue{seconds, 0},
                                new QORDeviceGenericField(2, integers, 1, booleans, 3, doubles), &info);
}

} // namespace

// The counter is raised before it is used, so the first event gets 1, not 0. The two constructors
// and the cloning call then take 2, 3 and 4.
TEST(QORVRDeviceEvent, IdentifiersStartAtOneAndEveryCopyTakesANewOne)
{
    // Each test runs in a process of its own: no event was built before.
    EXPECT_EQ(QORVRDeviceEvent::_CountDeviceEvent, 0);
    QORVRDeviceEvent* first = Stamped(1, 0);
    EXPECT_EQ(first->GetEventID(), 1);

    QORVRDeviceEvent byReference(*first);
    QORVRDeviceEvent byPointer(first);
    QORVRDeviceEvent* cloned = first->CloneChainedList();
    EXPECT_EQ(byReference.GetEventID(), 2);
    EXPECT_EQ(byPointer.GetEventID(), 3);
    EXPECT_EQ(cloned->GetEventID(), 4);

    // This event takes 5. Copying into it replaces its contents but neither changes its identifier
    // nor draws a new one, so the counter still stands at 5 afterwards.
    QORVRDeviceEvent* other = Stamped(9, 9, 7);
    const long kept = other->GetEventID();
    other->Copy(first);
    EXPECT_EQ(other->GetEventID(), kept);
    EXPECT_EQ(QORVRDeviceEvent::_CountDeviceEvent, 5);
    delete cloned;
    delete other;
    delete first;
}

// Eight threads create 2000 events each, and the 16000 identifiers must form one run without a
// duplicate or a hole. A plain, unsynchronised increment could lose updates and fail here.
TEST(QORVRDeviceEvent, IdentifiersStayUniqueAndDenseAcrossThreads)
{
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    QORVRDeviceEvent prototype(3, 5, QORTimeValue{1, 1}, nullptr, nullptr);
    // Read after the prototype was built, since the prototype takes an identifier as well. The
    // threads' identifiers therefore begin at this value plus one.
    const long before = QORVRDeviceEvent::_CountDeviceEvent;

    std::vector<std::vector<long>> identifiers(threads);
    // The latch holds the threads until the last one has arrived. Without it, early threads could
    // finish before later ones start, and the counter would hardly be contended.
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < perThread; ++k) {
                // Both the sample constructor and copies take identifiers.
                QORVRDeviceEvent* event = (k % 2) ? new QORVRDeviceEvent(prototype)
                                                  : new QORVRDeviceEvent(1, k, QORTimeValue{k, t}, nullptr, nullptr);
                // No lock is needed: the outer vector has its full size before the threads start,
                // and each thread appends only to its own inner vector.
                identifiers[t].push_back(event->GetEventID());
                delete event;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::vector<long> all;
    for (const auto& some : identifiers) {
        EXPECT_TRUE(std::is_sorted(some.begin(), some.end())); // increasing within one thread
        all.insert(all.end(), some.begin(), some.end());
    }
    // Once sorted, the identifier at index k must be before + 1 + k. With before at 1, the run
    // goes from 2 to 16001, and a duplicate or a gap shows at the first index it shifts.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(threads * perThread));
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(all[k], before + 1 + long(k)) << "identifiers must be unique and without gaps";
    EXPECT_EQ(QORVRDeviceEvent::_CountDeviceEvent, before + threads * perThread);
}

// Seconds decide first, and sub-seconds count only when the seconds are equal: {6, 0} is later
// than {5, 999}. Being more recent is strict, so two equal stamps give 0 there and 1 for
// synchronous.
TEST(QORVRDeviceEvent, TimeOrderingAndNullOther)
{
    struct Case {
        QORTimeValue self, other;
        int moreRecent, synchrone;
    } cases[] = {
        {{5, 10}, {5, 9}, 1, 0},
        {{5, 10}, {5, 10}, 0, 1},
        {{5, 10}, {6, 0}, 0, 0},
        {{6, 0}, {5, 999}, 1, 0},
        {{-1, 500}, {0, 0}, 0, 0},  // negative seconds come before zero
        {{0, 0}, {-1, 500}, 1, 0},
        {{5, -1}, {5, 0}, 0, 0},    // sub-seconds compare signed
        {{5, 1000001}, {5, 999999}, 1, 0}, // past the clock's range, still ordered
        {{5, 1000001}, {6, 0}, 0, 0},
        {{7, 3}, {8, 3}, 0, 0},     // same sub-seconds, other seconds: not synchronous
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.self.seconds << "," << test.self.subSeconds << " vs "
                                        << test.other.seconds << "," << test.other.subSeconds);
        QORVRDeviceEvent self(0, 0, test.self, nullptr, nullptr);
        QORVRDeviceEvent other(0, 0, test.other, nullptr, nullptr);
        EXPECT_EQ(self.IsMoreRecent(&other), test.moreRecent);
        EXPECT_EQ(self.IsSynchrone(&other), test.synchrone);
        // Asked the other way round as well, because being synchronous must not depend on which
        // event is the receiver.
        EXPECT_EQ(other.IsSynchrone(&self), test.synchrone);
    }
    // A null other gives -1, which differs from both the yes and the no answer. A caller that
    // tests the result as a plain condition would take it for a yes.
    QORVRDeviceEvent any(0, 0, QORTimeValue{1, 1}, nullptr, nullptr);
    EXPECT_EQ(any.IsMoreRecent(nullptr), -1);
    EXPECT_EQ(any.IsSynchrone(nullptr), -1);
}

// The new event goes in front of the first event that is not newer than it. Stamp 25 passes 30 and
// stops at 20, giving 3, 9, 2, 1; stamp 20 stops at the same place, because an equal stamp does
// not let it pass.
TEST(QORVRDeviceEvent, AddEventInsertsByTimeNewestFirst)
{
    // The chain holds stamps 30, 20, 10 (references 3, 2, 1); the new event
    // has reference 9.
    struct Case {
        const char* name;
        int stamp;
        std::vector<int> expected;
        // Tells whether the call must return the added event or the old head.
        bool newHead;
    } cases[] = {
        {"newest", 40, {9, 3, 2, 1}, true},
        {"equal to the head goes first", 30, {9, 3, 2, 1}, true},
        {"equal to the middle goes before it", 20, {3, 9, 2, 1}, false},
        {"between", 25, {3, 9, 2, 1}, false},
        {"oldest goes to the tail", 5, {3, 2, 1, 9}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QORVRDeviceEvent* head = Chain({Stamped(1, 30, 3), Stamped(1, 20, 2), Stamped(1, 10, 1)});
        QORVRDeviceEvent* added = Stamped(1, test.stamp, 9);
        // The caller must go on with the returned pointer: after an insertion at the front, the
        // old head is only the second event.
        QORVRDeviceEvent* result = head->AddEvent(added);
        EXPECT_EQ(result, test.newHead ? added : head);
        EXPECT_EQ(result->PreviousEvent(), nullptr);
        EXPECT_EQ(References(result), test.expected);
        DestroyChain(result);
    }
}

// Adding the head to itself must not go through the usual cutting out and relinking, which would
// separate it from its follower or link it to itself. Both calls still return the head, so the
// result can be assigned without a check.
TEST(QORVRDeviceEvent, AddEventOfNullOrItselfChangesNothing)
{
    QORVRDeviceEvent* head = Chain({Stamped(1, 30, 3), Stamped(1, 20, 2)});
    EXPECT_EQ(head->AddEvent(nullptr), head);
    EXPECT_EQ(head->AddEvent(head), head);
    EXPECT_EQ(References(head), (std::vector<int>{3, 2}));
    DestroyChain(head);
}

TEST(QORVRDeviceEvent, AddEventCutsTheAddedEventOutOfItsOwnChain)
{
    QORVRDeviceEvent* head = Chain({Stamped(1, 30, 3), Stamped(1, 10, 1)});
    // The added event has a predecessor and followers in another chain.
    QORVRDeviceEvent* before = Stamped(2, 0, 7);
    QORVRDeviceEvent* added = Stamped(1, 20, 9);
    QORVRDeviceEvent* follower = Stamped(0, 5, 8);
    // The chain returned is not needed, since it begins at the event already held as the
    // predecessor.
    Chain({before, added, follower, Stamped(0, 1, 6)});

    EXPECT_EQ(head->AddEvent(added), head);
    EXPECT_EQ(References(head), (std::vector<int>{3, 9, 1}));
    // The followers survive as a chain of their own, the predecessor ends there.
    EXPECT_EQ(follower->PreviousEvent(), nullptr);
    EXPECT_EQ(References(follower), (std::vector<int>{8, 6}));
    EXPECT_EQ(before->NextEvent(), nullptr);
    // One call has left three separate chains, so each is destroyed from its own first event.
    DestroyChain(head);
    DestroyChain(follower);
    DestroyChain(before);
}

// Insertion starts at the event it is called on and does not look at what precedes it. The added
// event lands between front and head, so both of front's and head's links have to be renewed.
TEST(QORVRDeviceEvent, AddEventBeforeAHeadWithAPredecessorKeepsThePredecessor)
{
    QORVRDeviceEvent* front = Stamped(9, 0, 5);
    QORVRDeviceEvent* head = Stamped(1, 30, 3);
    Chain({front, head, Stamped(1, 10, 1)});
    QORVRDeviceEvent* added = Stamped(1, 40, 9);
    EXPECT_EQ(head->AddEvent(added), added);
    EXPECT_EQ(References(front), (std::vector<int>{5, 9, 3, 1}));
    // The returned event is not the first of the whole chain here, so the destruction starts from
    // the front.
    DestroyChain(front);
}

TEST(QORVRDeviceEvent, SetNextEventAppendsBehindTheTailOrCuts)
{
    QORVRDeviceEvent* first = Stamped(3, 0, 1);
    QORVRDeviceEvent* second = Stamped(2, 0, 2);
    QORVRDeviceEvent* third = Stamped(1, 0, 3);
    Chain({first, second, third});
    EXPECT_EQ(first->TailEvent(), third);
    EXPECT_EQ(third->TailEvent(), third);

    // Behind the third event, with the appended event's own followers.
    QORVRDeviceEvent* more = Chain({Stamped(0, 2, 4), Stamped(0, 1, 5)});
    // Despite its name the call does not put the event directly behind the receiver: it goes to
    // the tail first, so 2 and 3 stay where they are and 4 and 5 follow them.
    first->SetNextEvent(more);
    EXPECT_EQ(References(first), (std::vector<int>{1, 2, 3, 4, 5}));

    // With null the call works at the receiver itself, not at the tail. The cut falls right behind
    // 2, and 3, 4, 5 live on as a chain that must be kept track of.
    second->SetNextEvent(nullptr);
    EXPECT_EQ(References(first), (std::vector<int>{1, 2}));
    EXPECT_EQ(third->PreviousEvent(), nullptr);
    EXPECT_EQ(References(third), (std::vector<int>{3, 4, 5}));

    // Appending an event itself would make a ring: nothing changes.
    first->SetNextEvent(first);
    EXPECT_EQ(References(first), (std::vector<int>{1, 2}));
    // An event appended from the middle of another chain leaves that chain.
    first->SetNextEvent(more);
    // Event 4 brought its follower 5 along, and 3 is left alone, so it needs a delete of its own
    // at the end.
    EXPECT_EQ(References(first), (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(third->NextEvent(), nullptr);

    second->SetPreviousEvent(nullptr); // the previous link alone
    EXPECT_EQ(first->NextEvent(), second);
    // The call above changed one direction only, so the link is put back to make both directions
    // agree before the chain is destroyed.
    second->SetPreviousEvent(first);
    DestroyChain(first);
    delete third;
}

// The destructor clears the links of both neighbours but neither joins them nor destroys the
// followers. First and third therefore end up as single events, each still to be deleted by the
// test.
TEST(QORVRDeviceEvent, DestroyingAMiddleEventSplitsTheChain)
{
    QORVRDeviceEvent* first = Stamped(3, 0, 1);
    QORVRDeviceEvent* second = Stamped(2, 0, 2);
    QORVRDeviceEvent* third = Stamped(1, 0, 3);
    Chain({first, second, third});
    delete second;
    EXPECT_EQ(first->NextEvent(), nullptr);
    EXPECT_EQ(third->PreviousEvent(), nullptr);
    delete first;
    delete third;
}

// Only what follows the receiver is destroyed. The receiver and its predecessor survive and stay
// linked, so the chain 0, 1 is still destroyed from its front.
TEST(QORVRDeviceEvent, ApplyDeleteToFollowersDestroysTheRestOfTheChain)
{
    QORVRDeviceEvent* front = Stamped(4, 0, 0);
    QORVRDeviceEvent* middle = Stamped(3, 0, 1);
    Chain({front, middle, Stamped(2, 0, 2), Stamped(1, 0, 3)});
    middle->ApplyDeleteToFollowers(); // leak or double destruction shows under the sanitizers
    EXPECT_EQ(middle->NextEvent(), nullptr);
    EXPECT_EQ(References(front), (std::vector<int>{0, 1}));
    DestroyChain(front);
}

// The argument type decides how much is copied: a reference gives one unlinked event, a pointer
// gives that event and its followers. Replacing one by the other changes both the cost and who has
// events to destroy.
TEST(QORVRDeviceEvent, CopiesAreIndependentAndThePointerConstructorCopiesTheChain)
{
    QORVRDeviceEvent* head = Chain({WithValues(1, 3, 10), WithValues(2, 2, 20), WithValues(3, 1, 30)});
    std::vector<QORVRDeviceEvent*> originals = Walk(head);

    QORVRDeviceEvent single(*head);
    EXPECT_EQ(single.NextEvent(), nullptr);
    EXPECT_EQ(single.PreviousEvent(), nullptr);

    // Copying starts at the event given, so from the second one the result is 2, 3, and event 1 is
    // not reached.
    QORVRDeviceEvent* fromMiddle = new QORVRDeviceEvent(originals[1]);
    EXPECT_EQ(References(fromMiddle), (std::vector<int>{2, 3}));
    EXPECT_EQ(fromMiddle->PreviousEvent(), nullptr);
    DestroyChain(fromMiddle);

    // The pointer constructor and the cloning call must give the same result. Both chains are
    // built before the first pass, so the changes made to the originals below come after both
    // copies.
    for (QORVRDeviceEvent* copies : {new QORVRDeviceEvent(head), head->CloneChainedList()}) {
        std::vector<QORVRDeviceEvent*> chain = Walk(copies);
        ASSERT_EQ(chain.size(), 3u);
        EXPECT_EQ(copies->PreviousEvent(), nullptr);
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            QORVRDeviceEvent* copy = chain[k];
            QORVRDeviceEvent* original = originals[k];
            EXPECT_GT(copy->GetEventID(), original->GetEventID());
            EXPECT_EQ(copy->GetReference(), original->GetReference());
            EXPECT_EQ(copy->GetDeviceDriverID(), 4);
            EXPECT_EQ(copy->IsSynchrone(original), 1);
            EXPECT_EQ(copy->GetEventName(), "Tracker");
            EXPECT_EQ(copy->GetNumber(), 2);
            EXPECT_NE(copy->GetInfo(), original->GetInfo());
            // A fatal check, because the lines below index into the array.
            ASSERT_EQ(copy->GetIntegerSize(), 2);
            ASSERT_NE(copy->GetIntegerValue(), original->GetIntegerValue());
            EXPECT_EQ(copy->GetIntegerValue()[0], original->GetIntegerValue()[0]);
            EXPECT_EQ(copy->GetBooleanSize(), 1);
            EXPECT_EQ(copy->GetBooleanValue()[0], 1);
            ASSERT_EQ(copy->GetDoubleSize(), 3);
            EXPECT_EQ(copy->GetDoubleValue()[2], 2.5);
        }
        // Writes to the originals must not show in the copies, which proves that the arrays and
        // descriptions are not shared.
        originals[0]->GetIntegerValue()[0] = -5;
        originals[0]->GetInfo()->SetInfoType("Changed", 7);
        EXPECT_EQ(chain[0]->GetIntegerValue()[0], 10);
        EXPECT_EQ(chain[0]->GetEventName(), "Tracker");
        // The second pass compares its copies with the originals again. Without this reset it
        // would find -5 in the original against 10 in the copy.
        originals[0]->GetIntegerValue()[0] = 10;
        originals[0]->GetInfo()->SetInfoType("Tracker", 2);
        DestroyChain(copies);
    }
    DestroyChain(head);
}

// The two pointers passed in are treated differently: the value is kept as the very same object
// and belongs to the event, so the test must not delete it. The description is duplicated,
// including its subscription, and stays the caller's.
TEST(QORVRDeviceEvent, TheSampleConstructorOwnsTheValueAndCopiesTheDescription)
{
    auto* value = new QORDeviceGenericField(nullptr);
    QORInfoDeviceEvent info;
    info.SetInfoType("Button", 3);
    info.Subscribe();
    QORVRDeviceEvent event(7, 12, QORTimeValue{4, 5}, value, &info);
    EXPECT_EQ(event.GetDeviceDriverID(), 7);
    EXPECT_EQ(event.GetReference(), 12);
    EXPECT_EQ(event.GetTimestamp(), (QORTimeValue{4, 5}));
    EXPECT_EQ(event.GetDeviceField(), value);
    ASSERT_NE(event.GetInfo(), &info);
    EXPECT_STREQ(event.GetInfo()->GetName(), "Button");
    EXPECT_EQ(event.GetInfo()->IsSubscribed(), 1);
    EXPECT_EQ(event.NextEvent(), nullptr);
    info.SetInfoType("Other", 1);
    EXPECT_EQ(event.GetEventName(), "Button");

    // Without a description to copy, the event still gets an empty one.
    QORVRDeviceEvent plain(7, 12, QORTimeValue{4, 5}, nullptr, nullptr);
    ASSERT_NE(plain.GetInfo(), nullptr);
    EXPECT_EQ(plain.GetEventName(), "Unnamed");
    EXPECT_EQ(plain.GetNumber(), 0);
}

// The two clock readings enclose both constructions. The bounds are inclusive, since the clock may
// not have moved on between two calls.
TEST(QORVRDeviceEvent, ADefaultEventHasNoValueNoDescriptionAndTheCurrentTime)
{
    QORTimeValue before{}, after{};
    QORGetCurrentTime(&before);
    QORVRDeviceEvent fromNull(static_cast<QORVRDeviceEvent*>(nullptr));
    QORVRDeviceEvent byDefault;
    QORGetCurrentTime(&after);
    for (const QORVRDeviceEvent* event : {&fromNull, &byDefault}) {
        EXPECT_EQ(event->GetReference(), 0);
        EXPECT_EQ(event->GetDeviceDriverID(), -1);
        EXPECT_EQ(event->GetDeviceField(), nullptr);
        EXPECT_EQ(event->GetInfo(), nullptr);
        EXPECT_EQ(event->GetEventName(), ""); // no description: empty, not "Unnamed"
        EXPECT_EQ(event->GetNumber(), 0);
        EXPECT_EQ(event->GetIntegerSize(), 0);
        EXPECT_EQ(event->GetIntegerValue(), nullptr);
        EXPECT_EQ(event->GetBooleanSize(), 0);
        EXPECT_EQ(event->GetBooleanValue(), nullptr);
        EXPECT_EQ(event->GetDoubleSize(), 0);
        EXPECT_EQ(event->GetDoubleValue(), nullptr);
        EXPECT_LE(before, event->GetTimestamp());
        EXPECT_LE(event->GetTimestamp(), after);
    }
}

// The held field is not a generic one, so the accessors answer 0 and null as if there were no
// value, instead of reading it as something it is not.
TEST(QORVRDeviceEvent, ValueAccessorsNeedAGenericValue)
{
    QORVRDeviceEvent event(1, 1, QORTimeValue{1, 1}, new TaggedField(1), nullptr);
    EXPECT_EQ(event.GetIntegerSize(), 0);
    EXPECT_EQ(event.GetDoubleValue(), nullptr);
}

// The live counts per tag show when a held value is destroyed. After the copy, tag 1 counts 2, the
// source's field and the target's duplicate, and tag 2 counts 0.
TEST(QORVRDeviceEvent, CopyIntoAnExistingEventReplacesWhatItHeld)
{
    QORVRDeviceEvent source(2, 8, QORTimeValue{6, 6}, new TaggedField(1), nullptr);
    source.GetInfo()->SetInfoType("Source", 1);
    QORVRDeviceEvent target(3, 9, QORTimeValue{7, 7}, new TaggedField(2), nullptr);
    const long identifier = target.GetEventID();

    target.Copy(&source);
    EXPECT_EQ(TaggedField::LiveCount(2), 0); // the old value went
    EXPECT_EQ(TaggedField::LiveCount(1), 2);
    EXPECT_EQ(target.GetEventID(), identifier);
    EXPECT_EQ(target.GetReference(), 8);
    EXPECT_EQ(target.GetEventName(), "Source");
    EXPECT_NE(target.GetInfo(), source.GetInfo());

    // A copy that first dropped the old contents would lose its own source here, so the count has
    // to stay at 2.
    target.Copy(&target); // harmless
    EXPECT_EQ(TaggedField::LiveCount(1), 2);
    EXPECT_EQ(target.GetEventName(), "Source");

    // Null puts the event back to the state of a default one, with reference 0, driver -1 and no
    // description. Its value is destroyed, which leaves the source's as the only one with tag 1.
    target.Copy(nullptr);
    EXPECT_EQ(TaggedField::LiveCount(1), 1);
    EXPECT_EQ(target.GetReference(), 0);
    EXPECT_EQ(target.GetDeviceDriverID(), -1);
    EXPECT_EQ(target.GetInfo(), nullptr);
}

TEST(QORVRDeviceEvent, CopyTakesAChainedEventOutOfItsChain)
{
    QORVRDeviceEvent* first = Stamped(3, 0, 1);
    QORVRDeviceEvent* second = Stamped(2, 0, 2);
    QORVRDeviceEvent* third = Stamped(1, 0, 3);
    Chain({first, second, third});
    QORVRDeviceEvent source(1, 4, QORTimeValue{0, 0}, nullptr, nullptr);
    // The two neighbours are not joined to each other, so the chain falls into three single events
    // that are deleted one by one.
    second->Copy(&source);
    EXPECT_EQ(second->NextEvent(), nullptr);
    EXPECT_EQ(second->PreviousEvent(), nullptr);
    EXPECT_EQ(first->NextEvent(), nullptr); // nobody points at it any more
    EXPECT_EQ(third->PreviousEvent(), nullptr);
    delete second;
    delete first;
    delete third;
}

// The two setters differ in what happens to the old object: setting a description destroys the one
// held before, while setting a field leaves the old field to the caller.
TEST(QORVRDeviceEvent, SettersOwnWhatTheyAreGiven)
{
    QORVRDeviceEvent event(1, 1, QORTimeValue{1, 1}, new TaggedField(1), nullptr);

    auto* info = new QORInfoDeviceEvent();
    info->SetInfoType("Given", 1);
    event.SetInfo(info); // the description held before is destroyed
    EXPECT_EQ(event.GetInfo(), info);
    // Setting the same pointer must not destroy it first, or the event would go on with a dead
    // description.
    event.SetInfo(info); // the same one again: kept
    EXPECT_EQ(event.GetEventName(), "Given");

    // A modifier hands back the field it got: nothing is destroyed.
    QORDeviceField* field = event.GetDeviceField();
    event.SetDeviceField(field);
    EXPECT_EQ(TaggedField::LiveCount(1), 1);
    // A different field: the caller disposes of the old one.
    event.SetDeviceField(new TaggedField(2));
    // The old field is still alive after the replacement. Leaving out the delete below would leak
    // it.
    EXPECT_EQ(TaggedField::LiveCount(1), 1);
    delete field;
    EXPECT_EQ(TagOf(event), 2);

    QORTimeValue stamp{9, 99};
    event.ResetTimeStamp(&stamp);
    EXPECT_EQ(event.GetTimestamp(), stamp);
    QORTimeValue before{};
    QORGetCurrentTime(&before);
    // Null stands for the current time, whereas a given stamp is taken as it is.
    event.ResetTimeStamp(nullptr);
    EXPECT_LE(before, event.GetTimestamp());
}
