#include "QORRawCollint.h"

#include <gtest/gtest.h>

// The int list shares its implementation with the pointer list; these cover
// what the pools and the focus arbiter rely on.
TEST(QORRawCollint, KeepsIntsAtOneBasedPositions)
{
    QORRawCollint list(4);
    EXPECT_EQ(list.Size(), 0);
    for (int reference : {7, 0, 9, 7})
        list.Append(reference);
    EXPECT_EQ(list[1], 7);
    EXPECT_EQ(list[4], 7);
    EXPECT_EQ(list.Locate(0), 2); // 0 is a value like any other
    EXPECT_EQ(list.Locate(7, 2), 4);
    EXPECT_EQ(list.Locate(8), 0);

    list[2] = -1000;
    EXPECT_EQ(list.Locate(-1000), 2);
    EXPECT_EQ(list.RemovePosition(1), 1);
    EXPECT_EQ(list[1], -1000);
    EXPECT_EQ(list.Size(), 3);

    list.Size(5);
    EXPECT_EQ(list[5], 0);
    EXPECT_EQ(list[6], 0);

    QORRawCollint copy = list;
    list.RemoveAll();
    EXPECT_EQ(list.Size(), 0);
    EXPECT_EQ(copy.Size(), 5);
}

TEST(QORRawCollint, QuickSortSortsInts)
{
    QORRawCollint list;
    for (int value : {5, -3, 5, 0, 12, -3})
        list.Append(value);
    list.QuickSort([](int x, int y) { return x < y ? -1 : (x > y ? 1 : 0); });
    const int expected[] = {-3, -3, 0, 5, 5, 12};
    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ(list[i], expected[i - 1]);
}
