/*
 * Exercises a pointer list whose positions count from one, by building a list, changing it and
 * comparing its whole content with an expected vector. The addresses of four file-level ints serve
 * as distinct non-null values. One helper turns a literal into a list and another turns a list
 * into a vector, so a failure shows wrong order as well as wrong length. The comparison and
 * sorting tests store addresses of ints with real values instead, because their callbacks read
 * through the pointers.
 */
#include "QORRawCollPV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The values of these ints are never read; only their four different addresses matter.
int a, b, c, d;
void* const A = &a;
void* const B = &b;
void* const C = &c;
void* const D = &d;

QORRawCollPV ListOf(std::initializer_list<void*> values)
{
    QORRawCollPV list;
    for (void* value : values)
        list.Append(value);
    return list;
}

// Runs from 1 to Size() inclusive, so the entry at position p lands at vector index p - 1, and
// null entries are kept.
std::vector<void*> Items(const QORRawCollPV& list)
{
    std::vector<void*> items;
    for (int i = 1; i <= list.Size(); ++i)
        items.push_back(list[i]);
    return items;
}

using Items_t = std::vector<void*>;

} // namespace

TEST(QORRawCollPV, PositionsStartAtOneAndAbsentIsZero)
{
    QORRawCollPV list = ListOf({A, B, A});
    EXPECT_EQ(list[1], A);
    EXPECT_EQ(list[2], B);
    EXPECT_EQ(list.Locate(B), 2);
    EXPECT_EQ(list.Locate(C), 0);
    // The second argument is where the search starts. From 2 it skips the A at 1 and finds the one
    // at 3, from 4 it is past the end and gives 0, and a start of 0 behaves like the front.
    EXPECT_EQ(list.Locate(A, 2), 3);
    EXPECT_EQ(list.Locate(A, 4), 0);
    EXPECT_EQ(list.Locate(A, 0), 1);
    EXPECT_EQ(list.NbOccur(A), 2);
    EXPECT_EQ(list.NbOccur(D), 0);
}

TEST(QORRawCollPV, SizeGrowsWithNullsAndCuts)
{
    QORRawCollPV list;
    list.Size(3);
    EXPECT_EQ(Items(list), (Items_t{nullptr, nullptr, nullptr}));
    list[2] = B;
    // Growing from 3 to 5 keeps B at position 2 and adds two nulls at the end.
    list.Size(5);
    EXPECT_EQ(Items(list), (Items_t{nullptr, B, nullptr, nullptr, nullptr}));
    list.Size(2);
    EXPECT_EQ(Items(list), (Items_t{nullptr, B}));
    // A negative size counts as zero, so the list ends up empty.
    list.Size(-4);
    EXPECT_EQ(list.Size(), 0);
}

TEST(QORRawCollPV, OutOfRangePositionsChangeNothing)
{
    QORRawCollPV list = ListOf({A, B});
    // The const reference selects the const operator[], so both overloads are checked for a bad
    // position.
    const QORRawCollPV& view = list;
    // With two entries, -1 and 0 lie before the first position, 3 is just past the last and 1000
    // is far beyond it.
    for (int i : {-1, 0, 3, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i], nullptr);
        list[i] = C; // lost
        // Reads the same bad position again: the C just written must not linger in whatever the
        // non-const operator[] refers to there.
        EXPECT_EQ(list[i], nullptr);
        EXPECT_EQ(view[i], nullptr);
        EXPECT_EQ(list.RemovePosition(i), 0);
        EXPECT_EQ(list.RemovePosition(i, 2u), 0);
        EXPECT_EQ(list.Swap(i, 1), 0);
    }
    // Inserting accepts one position more than reading does: with two entries 3 would append, so 0
    // and 4 are the nearest refused ones.
    EXPECT_EQ(list.InsertAt(0, C), 0);
    EXPECT_EQ(list.InsertAt(4, C), 0);
    EXPECT_EQ(Items(list), (Items_t{A, B}));
}

TEST(QORRawCollPV, InsertAndRemoveByPosition)
{
    QORRawCollPV list = ListOf({A, B});
    EXPECT_EQ(list.InsertAt(1, C), 1);
    EXPECT_EQ(list.InsertAt(4, D), 4); // Size() + 1 appends
    EXPECT_EQ(Items(list), (Items_t{C, A, B, D}));

    EXPECT_EQ(list.RemovePosition(2), 1);
    EXPECT_EQ(Items(list), (Items_t{C, B, D}));
    // From position 2 of {C, B, D} only B and D are left, so a request for ten removes two and
    // returns that number.
    EXPECT_EQ(list.RemovePosition(2, 10u), 2); // stops at the end
    EXPECT_EQ(Items(list), (Items_t{C}));
    EXPECT_EQ(list.RemovePosition(1, 0u), 0);
    // Swapping an entry with itself is a valid call and reports success.
    EXPECT_EQ(list.Swap(1, 1), 1);
}

TEST(QORRawCollPV, RemovalsByValue)
{
    QORRawCollPV list = ListOf({A, nullptr, B, A, nullptr, C, B});
    EXPECT_EQ(list.RemoveValue(A), 1); // the first occurrence only
    EXPECT_EQ(list.RemoveValue(D), 0);
    EXPECT_EQ(Items(list), (Items_t{nullptr, B, A, nullptr, C, B}));

    EXPECT_EQ(list.RemoveNulls(), 2);
    EXPECT_EQ(Items(list), (Items_t{B, A, C, B}));

    // The list starts with D to show that removed values are appended to it. {B, A, C, B} loses
    // its second B, which gives {D, B}.
    QORRawCollPV removed = ListOf({D});
    EXPECT_EQ(list.RemoveDuplicates(&removed), 1);
    EXPECT_EQ(Items(list), (Items_t{B, A, C}));
    EXPECT_EQ(Items(removed), (Items_t{D, B}));
    EXPECT_EQ(list.RemoveDuplicates(nullptr), 0);

    // The result counts entries really removed: C and B are found in {B, A, C}, D is not, hence 2.
    EXPECT_EQ(list.Remove(ListOf({C, B, D})), 2);
    EXPECT_EQ(Items(list), (Items_t{A}));
    // The list is its own argument here, so the removal has to cope with its source shrinking as
    // it works.
    EXPECT_EQ(list.Remove(list), 1);
    EXPECT_EQ(list.Size(), 0);
}

TEST(QORRawCollPV, AppendAListAlsoItself)
{
    QORRawCollPV list = ListOf({A});
    EXPECT_EQ(list.Append(ListOf({B, C})), 3);
    // The number of entries to copy must be settled before the list grows, or the copy would chase
    // its own end. Three entries become six.
    EXPECT_EQ(list.Append(list), 6);
    EXPECT_EQ(Items(list), (Items_t{A, B, C, A, B, C}));
}

TEST(QORRawCollPV, RemoveAllEmptiesWithEitherMemoryHandling)
{
    for (QORCollec::MemoryHandling memory : {QORCollec::KeepMemory, QORCollec::FreeMemory}) {
        QORRawCollPV list = ListOf({A, B});
        list.RemoveAll(memory);
        EXPECT_EQ(list.Size(), 0);
        // Appending afterwards shows that the list is still usable, even when its memory was given
        // up.
        list.Append(C);
        EXPECT_EQ(Items(list), (Items_t{C}));
    }
}

TEST(QORRawCollPV, CopiesAreIndependentAndCompareByContent)
{
    QORRawCollPV list = ListOf({A, B});
    QORRawCollPV copy(list);
    QORRawCollPV assigned;
    assigned = list;
    EXPECT_EQ(copy == list, 1);
    EXPECT_EQ(assigned != list, 0);
    // Changing the copy must not show in the source, which would happen if both shared one
    // storage.
    copy[1] = C;
    EXPECT_EQ(list[1], A);
    EXPECT_EQ(copy == list, 0);
    EXPECT_EQ(copy != list, 1);
    EXPECT_EQ(ListOf({A}) != list, 1);

    void* array[] = {C, D, A};
    QORRawCollPV fromArray(array, 3);
    EXPECT_EQ(Items(fromArray), (Items_t{C, D, A}));
    // A null array gives an empty list, whatever count comes with it.
    EXPECT_EQ(QORRawCollPV(nullptr, 3).Size(), 0);
}

TEST(QORRawCollPV, FillArrayCopiesAtMostWhatFits)
{
    QORRawCollPV list = ListOf({A, B, C});
    void* small[2] = {};
    EXPECT_EQ(list.FillArray(small, 2), 2);
    EXPECT_EQ(small[1], B);
    void* large[5] = {D, D, D, D, D};
    // Three entries go into five slots: the result is the number copied, and the slots behind them
    // keep their old D.
    EXPECT_EQ(list.FillArray(large, 5), 3);
    EXPECT_EQ(large[2], C);
    EXPECT_EQ(large[3], D);
    EXPECT_EQ(list.FillArray(nullptr, 5), 0);
}

TEST(QORRawCollPV, IntersectionKeepsCommonValuesOnceInFirstOrder)
{
    QORRawCollPV first = ListOf({C, A, B, A});
    QORRawCollPV result = ListOf({D});
    // The old D in the result is discarded. Walking {C, A, B, A} in order, C and A are common, and
    // the second A is not added again.
    EXPECT_EQ(QORRawCollPV::Intersection(first, ListOf({A, C, D}), result), 2);
    EXPECT_EQ(Items(result), (Items_t{C, A}));
    // The result is also the first operand, so its values must be read before they are
    // overwritten.
    EXPECT_EQ(QORRawCollPV::Intersection(first, ListOf({B}), first), 1); // into an operand
    EXPECT_EQ(Items(first), (Items_t{B}));
}

TEST(QORRawCollPV, CompareGivesTheFirstDifference)
{
    // Compares the pointed-to ints.
    auto byValue = [](void* x, void* y) { return *static_cast<int*>(x) - *static_cast<int*>(y); };
    // one and otherOne are equal as ints but have different addresses, which tells a comparison
    // through the callback from one of the pointers.
    int one = 1, two = 2, otherOne = 1;
    struct Case {
        QORRawCollPV left, right;
        int expected;
    } cases[] = {
        {ListOf({&one, &two}), ListOf({&otherOne, &two}), 0},
        {ListOf({&one}), ListOf({&two}), -1},
        {ListOf({&two}), ListOf({&one, &one}), 1},
        {ListOf({&one}), ListOf({&one, &two}), -1},
        {ListOf({&one, &two}), ListOf({&one}), 1},
        {ListOf({}), ListOf({}), 0},
    };
    // The first differing pair decides before the length does: {two} is greater than {one, one}.
    // If one list is the start of the other, the shorter one is less.
    for (const Case& test : cases)
        EXPECT_EQ(QORRawCollPV::Compare(test.left, test.right, byValue), test.expected);
    // Without a comparison the pointers themselves are compared.
    EXPECT_NE(QORRawCollPV::Compare(ListOf({&one}), ListOf({&otherOne}), nullptr), 0);
    EXPECT_EQ(QORRawCollPV::Compare(ListOf({&one}), ListOf({&one}), nullptr), 0);
}

TEST(QORRawCollPV, QuickSortOrdersByTheComparison)
{
    // The fixed seed gives the same 1000 values on every run.
    std::mt19937 random(7);
    std::vector<int> values(1000);
    for (int& value : values)
        value = static_cast<int>(random() % 50); // many equal values
    QORRawCollPV list;
    for (int& value : values)
        list.Append(&value);
    list.QuickSort([](void* x, void* y) { return *static_cast<int*>(x) - *static_cast<int*>(y); });

    std::vector<int> sorted;
    for (int i = 1; i <= list.Size(); ++i)
        sorted.push_back(*static_cast<int*>(list[i]));
    // Compares the ints, not the pointers, because the order among equal values is left open.
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

TEST(QORRawCollPV, QuickSortWithAnInconsistentComparisonStaysInsideTheList)
{
    std::vector<int> values(500);
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<int>(k);
    QORRawCollPV list;
    for (int& value : values)
        list.Append(&value);
    for (int answer : {-1, 1}) {
        // A static local can be used without a capture, so the lambda still converts to a plain
        // function pointer.
        static int fixed;
        fixed = answer;
        list.QuickSort([](void*, void*) { return fixed; }); // "always less", "always greater"
        std::vector<void*> items = Items(list);
        // Sorting by address undoes whatever order QuickSort left. The expected pointers already
        // ascend, as they point to successive vector elements.
        std::sort(items.begin(), items.end());
        std::vector<void*> expected;
        for (int& value : values)
            expected.push_back(&value);
        EXPECT_EQ(items, expected); // a permutation: nothing lost, nothing invented
    }
    list.QuickSort(nullptr);
    EXPECT_EQ(list.Size(), 500);
}
