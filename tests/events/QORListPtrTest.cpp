/*
 * Checks the lists that hold plain pointers, to events and to boxes, through their typed
 * interface. Positions count from 1, and 0 means not found. The lists never own what they point
 * to: the events are locals of the tests and must outlive every removal, copy and list
 * destruction. Comparison and sorting take a function supplied by the caller, here one ordering
 * events by timestamp.
 */
#include "QORListPtrQORDeviceBox.h"
#include "QORListPtrQORVRDeviceEvent.h"

#include "EventTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

using namespace eventtest;

namespace {

// Asking in both directions separates older from equal, since one question only tells whether an
// event is more recent. For stamps 3 and 1 the result is 1, swapped it is -1, and equal stamps
// give 0.
int ByStamp(QORVRDeviceEvent* a, QORVRDeviceEvent* b)
{
    return a->IsMoreRecent(b) == 1 ? 1 : (b->IsMoreRecent(a) == 1 ? -1 : 0);
}

// The stamps 3, 1 and 2 are deliberately out of order: by time the sequence is b, c, a. As
// members, the events would be destroyed wrongly if a list ever deleted them.
struct Events {
    QORVRDeviceEvent a{1, 1, QORTimeValue{3, 0}, nullptr, nullptr};
    QORVRDeviceEvent b{1, 2, QORTimeValue{1, 0}, nullptr, nullptr};
    QORVRDeviceEvent c{1, 3, QORTimeValue{2, 0}, nullptr, nullptr};
};

} // namespace

TEST(QORListPtrQORVRDeviceEvent, TypedPositionsSearchesAndSizes)
{
    Events e;
    QORListPtrQORVRDeviceEvent list;
    list.Append(&e.a);
    list.Append(&e.b);
    EXPECT_EQ(list.Locate(&e.b, 1), 2);
    EXPECT_EQ(list.Locate(&e.c, 1), 0);
    EXPECT_EQ(list[2]->GetReference(), 2);

    QORVRDeviceEvent*& slot = list[1];
    slot = &e.c; // the element itself
    EXPECT_EQ(list[1], &e.c);
    // Position 3 lies past the two elements and reads as null.
    EXPECT_EQ(list[3], nullptr);

    QORListPtrQORVRDeviceEvent sized;
    // Setting the size creates null elements that count as elements until RemoveNulls takes them
    // out.
    sized.Size(3);
    ASSERT_EQ(sized.Size(), 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(sized[i], nullptr);
    EXPECT_EQ(sized.RemoveNulls(), 3);

    QORVRDeviceEvent* array[] = {&e.a, nullptr, &e.a};
    QORListPtrQORVRDeviceEvent fromArray(array, 3);
    EXPECT_EQ(fromArray.NbOccur(&e.a), 2);
    QORListPtrQORVRDeviceEvent removed;
    // One of the two entries for a moves to removed, leaving a and the null. Inserting b makes
    // three elements, removing it returns its position 2, and removing the contents of removed
    // takes the last a. Only the null remains.
    EXPECT_EQ(fromArray.RemoveDuplicates(&removed), 1);
    EXPECT_EQ(removed[1], &e.a);
    EXPECT_EQ(fromArray.InsertAt(2, &e.b), 2);
    QORVRDeviceEvent* out[3] = {};
    EXPECT_EQ(fromArray.FillArray(out, 3), 3);
    EXPECT_EQ(out[1], &e.b);
    EXPECT_EQ(fromArray.RemoveValue(&e.b), 2);
    EXPECT_EQ(fromArray.Remove(removed), 1);
    EXPECT_EQ(fromArray.Size(), 1);
    EXPECT_EQ(fromArray[1], nullptr);
}

TEST(QORListPtrQORVRDeviceEvent, CopiesCompareAndDestructionLeaveTheEventsAlone)
{
    Events e;
    auto* list = new QORListPtrQORVRDeviceEvent(4);
    list->Append(&e.a);
    list->Append(&e.b);

    QORListPtrQORVRDeviceEvent copy(*list);
    QORListPtrQORVRDeviceEvent assigned;
    assigned = *list;
    const QORListPtrQORVRDeviceEvent& same = assigned;
    assigned = same;
    EXPECT_EQ(copy == *list, 1);
    EXPECT_EQ(assigned != *list, 0);
    copy.Append(*list);
    EXPECT_EQ(copy.Size(), 4);
    EXPECT_EQ(copy == *list, 0);

    QORListPtrQORVRDeviceEvent common;
    // The copy is now a, b, a, b, yet the intersection with a, b has two elements: repeats are not
    // counted again.
    EXPECT_EQ(QORListPtrQORVRDeviceEvent::Intersection(copy, assigned, common), 2);
    EXPECT_EQ(QORListPtrQORVRDeviceEvent::Compare(common, *list, ByStamp), 0);
    // The first two elements compare equal, so the longer list is the greater one.
    EXPECT_EQ(QORListPtrQORVRDeviceEvent::Compare(copy, *list, ByStamp), 1);

    delete static_cast<QORRawCollPV*>(list); // through the base: the elements stay
    EXPECT_EQ(e.a.GetReference(), 1);
    EXPECT_EQ(e.b.GetReference(), 2);
}

TEST(QORListPtrQORVRDeviceEvent, QuickSortUsesTheTypedComparison)
{
    Events e;
    QORListPtrQORVRDeviceEvent list;
    for (QORVRDeviceEvent* event : {&e.a, &e.b, &e.c})
        list.Append(event);
    list.QuickSort(ByStamp);
    EXPECT_EQ(list[1], &e.b);
    EXPECT_EQ(list[2], &e.c);
    EXPECT_EQ(list[3], &e.a);
    EXPECT_EQ(list.Swap(1, 3), 1);
    EXPECT_EQ(list[1], &e.a);
}

TEST(QORListPtrQORDeviceBox, HoldsBoxPointersWithoutKnowingTheBox)
{
    // The integers only provide two distinct addresses; the list may store and compare them but
    // never follow them.
    int storage[2];
    auto* first = reinterpret_cast<QORDeviceBox*>(&storage[0]);
    auto* second = reinterpret_cast<QORDeviceBox*>(&storage[1]);
    QORListPtrQORDeviceBox boxes;
    boxes.Append(first);
    boxes.Append(second);
    EXPECT_EQ(boxes.Locate(second), 2);
    EXPECT_EQ(boxes.RemovePosition(1), 1);
    EXPECT_EQ(boxes[1], second);
    boxes.RemoveAll(QORCollec::KeepMemory);
    EXPECT_EQ(boxes.Size(), 0);
}
