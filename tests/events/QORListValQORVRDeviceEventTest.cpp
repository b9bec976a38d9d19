/*
 * Checks the list that stores events by value: each insertion copies the event together with its
 * field, and the list destroys exactly the copies it made. Live counts per tag show how many
 * copies exist at any moment, and event IDs show whether an element was kept or copied again. The
 * counts are shared by all tests in the process, so every test must leave its tags at zero for the
 * next. Positions count from 1, and refused operations return 0.
 */
#include "QORListValQORVRDeviceEvent.h"

#include "EventTestHelpers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace eventtest;

// Every event here carries a TaggedField, so the live count of a tag is the
// number of events (originals and copies) holding it.
namespace {

// The tag serves as reference, as seconds of the stamp and as field value. The event owns the
// field, so destroying a temporary lowers the live count again.
QORVRDeviceEvent Tagged(int tag)
{
    return QORVRDeviceEvent(1, tag, QORTimeValue{tag, 0}, new TaggedField(tag), nullptr);
}

std::vector<int> Tags(const QORListValQORVRDeviceEvent& list)
{
    std::vector<int> tags;
    for (int i = 1; i <= list.Size(); ++i)
        tags.push_back(TagOf(list[i]));
    return tags;
}

} // namespace

TEST(QORListValQORVRDeviceEvent, HoldsItsOwnCopies)
{
    QORVRDeviceEvent one = Tagged(1);
    {
        QORListValQORVRDeviceEvent list;
        list.Append(one);
        list.Append(one);
        // Three means the original plus one copy per Append; the list does not merge equal events.
        EXPECT_EQ(TaggedField::LiveCount(1), 3);
        EXPECT_NE(list[1].GetEventID(), list[2].GetEventID());
        EXPECT_NE(list[1].GetEventID(), one.GetEventID());
        EXPECT_NE(list[1].GetDeviceField(), one.GetDeviceField());
        one.ResetTimeStamp(nullptr);
        EXPECT_EQ(list[1].GetTimestamp(), (QORTimeValue{1, 0})); // later changes reach no copy
    }
    EXPECT_EQ(TaggedField::LiveCount(1), 1); // the list destroyed its copies, not the original
}

TEST(QORListValQORVRDeviceEvent, CopiesAnEventWithoutItsFollowers)
{
    QORVRDeviceEvent* head = Chain({new QORVRDeviceEvent(Tagged(1)), new QORVRDeviceEvent(Tagged(2))});
    QORListValQORVRDeviceEvent list;
    list.Append(*head);
    EXPECT_EQ(list[1].NextEvent(), nullptr);
    // Still one: the follower was not copied along, which would have made it two.
    EXPECT_EQ(TaggedField::LiveCount(2), 1);
    DestroyChain(head);
}

TEST(QORListValQORVRDeviceEvent, AssignmentReplacesExactlyTheOldCopies)
{
    QORListValQORVRDeviceEvent list, other;
    // The temporary dies at the end of the statement, so from here on the only live event with
    // this tag is the list's copy.
    list.Append(Tagged(1));
    list.Append(Tagged(2));
    other.Append(Tagged(3));
    const long kept = list[1].GetEventID();

    const QORListValQORVRDeviceEvent& same = list;
    list = same;
    EXPECT_EQ(Tags(list), (std::vector<int>{1, 2}));
    // An unchanged ID proves that self-assignment did nothing, while equal tags alone would also
    // fit a destroy and re-copy.
    EXPECT_EQ(list[1].GetEventID(), kept); // untouched, not re-copied

    list = other;
    EXPECT_EQ(Tags(list), (std::vector<int>{3}));
    EXPECT_EQ(TaggedField::LiveCount(1), 0);
    EXPECT_EQ(TaggedField::LiveCount(2), 0);
    // One event in other and one copy in list; tags 1 and 2 fell to zero because the assignment
    // destroyed the old elements.
    EXPECT_EQ(TaggedField::LiveCount(3), 2);
    EXPECT_NE(list[1].GetEventID(), other[1].GetEventID());

    QORListValQORVRDeviceEvent copy(list);
    EXPECT_EQ(TaggedField::LiveCount(3), 3);
    EXPECT_NE(copy[1].GetEventID(), list[1].GetEventID());
}

TEST(QORListValQORVRDeviceEvent, ReplaceAndRemoveDestroyOnlyTheirPosition)
{
    QORListValQORVRDeviceEvent list(8, 0);
    for (int tag : {1, 2, 3})
        list.Append(Tagged(tag));
    const long first = list[1].GetEventID();

    EXPECT_EQ(list.Replace(2, Tagged(4)), 2);
    EXPECT_EQ(Tags(list), (std::vector<int>{1, 4, 3}));
    EXPECT_EQ(TaggedField::LiveCount(2), 0);
    EXPECT_EQ(list[1].GetEventID(), first);

    const long replaced = list[2].GetEventID();
    // The argument refers to the element about to be destroyed. The new ID shows that a fresh copy
    // took its place, and the count of one that the old event is gone.
    EXPECT_EQ(list.Replace(2, list[2]), 2); // by its own event: copied before it goes
    EXPECT_EQ(TaggedField::LiveCount(4), 1);
    EXPECT_NE(list[2].GetEventID(), replaced);

    EXPECT_EQ(list.RemovePosition(1), 1);
    EXPECT_EQ(Tags(list), (std::vector<int>{4, 3}));
    EXPECT_EQ(TaggedField::LiveCount(1), 0);

    EXPECT_EQ(list.Swap(1, 2), 1);
    EXPECT_EQ(Tags(list), (std::vector<int>{3, 4}));

    // Even with KeepMemory the events themselves are destroyed, as the zero counts below show.
    list.RemoveAll(QORCollec::KeepMemory);
    EXPECT_EQ(list.Size(), 0);
    EXPECT_EQ(TaggedField::LiveCount(3), 0);
    EXPECT_EQ(TaggedField::LiveCount(4), 0);
}

TEST(QORListValQORVRDeviceEvent, InsertionsAndSelfAppend)
{
    QORListValQORVRDeviceEvent list;
    list.Append(Tagged(1));
    // The list grows as 2 1, then 2 1 3, then 2 4 1 3, then 5 2 4 1 3. InsertBefore accepts
    // position 3 with two elements, one past the end, and so appends; InsertAfter returns the
    // position of the new event, one more than its argument.
    EXPECT_EQ(list.InsertAt(1, Tagged(2)), 1);
    EXPECT_EQ(list.InsertBefore(3, Tagged(3)), 3);
    EXPECT_EQ(list.InsertAfter(1, Tagged(4)), 2);
    EXPECT_EQ(list.InsertAfter(0, Tagged(5)), 1);
    EXPECT_EQ(Tags(list), (std::vector<int>{5, 2, 4, 1, 3}));

    // The list is both source and target, so the copying must stop at the original five elements
    // although the list grows meanwhile.
    list.Append(list); // each event copied once
    EXPECT_EQ(Tags(list), (std::vector<int>{5, 2, 4, 1, 3, 5, 2, 4, 1, 3}));
    EXPECT_EQ(TaggedField::LiveCount(5), 2);
}

TEST(QORListValQORVRDeviceEvent, OutOfRangePositionsChangeNothing)
{
    QORListValQORVRDeviceEvent list;
    list.Append(Tagged(1));
    for (int i : {-1, 0, 2, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.Replace(i, Tagged(2)), 0);
        EXPECT_EQ(list.RemovePosition(i), 0);
        EXPECT_EQ(list.Swap(i, 1), 0);
        if (i != 0) { // after position 0 is the front
            EXPECT_EQ(list.InsertAfter(i, Tagged(2)), 0);
        }
        // A spare default event stands in for the missing one.
        QORVRDeviceEvent& spare = list[i];
        // From the second round on, the previous round has left a field of tag 9 in the spare.
        // Finding null here shows that the spare is reset at each use, so a write to it never
        // reaches a later reader.
        EXPECT_EQ(spare.GetReference(), 0);
        EXPECT_EQ(spare.GetDeviceField(), nullptr);
        spare.SetDeviceField(new TaggedField(9)); // is destroyed with the spare's next use
    }
    const QORListValQORVRDeviceEvent& view = list;
    // Reading through a const list also yields a default event, with driver ID -1. It follows the
    // last field put into the spare, whose count must be zero at the end.
    EXPECT_EQ(view[5].GetDeviceDriverID(), -1);
    EXPECT_EQ(list.InsertAt(0, Tagged(2)), 0);
    // With one element the valid insert positions are 1 and 2, so 0 and 3 are both refused, and
    // the rejected events leave no copy behind.
    EXPECT_EQ(list.InsertAt(3, Tagged(2)), 0);
    EXPECT_EQ(Tags(list), (std::vector<int>{1}));
    EXPECT_EQ(TaggedField::LiveCount(2), 0);
    EXPECT_EQ(TaggedField::LiveCount(9), 0);
}
