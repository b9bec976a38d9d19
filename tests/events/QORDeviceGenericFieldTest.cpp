/*
 * Checks the device value that carries three separate arrays, of integers, booleans and doubles,
 * each with its own count. The tests build fields from caller arrays, copy them by each available
 * route, then alter the source to see whether the copy follows. The rules they pin down are that a
 * count is reported as given, that an array pointer is null unless its count is positive, and that
 * no two fields share storage. The last test repeats the copying over pairs of sizes, because the
 * place where the values are stored depends on their size.
 */
#include "QORDeviceGenericField.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(QORDeviceGenericField, CountsAreKeptAndArraysExistOnlyForPositiveCounts)
{
    const int integers[] = {1, 2, 3};
    const int booleans[] = {0, 1};
    const double doubles[] = {0.25};
    struct Case {
        // One row gives the three counts independently. With {-2, 2, -1} the field must report -2,
        // 2 and -1 unchanged, yet only the boolean array exists; readers must test the pointer or
        // a positive count, not a count different from zero.
        int integerCount, booleanCount, doubleCount;
    } cases[] = {{3, 2, 1}, {0, 0, 0}, {-2, 2, -1}, {3, 0, 1}, {0, 1, 0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.integerCount << "," << test.booleanCount << "," << test.doubleCount);
        QORDeviceGenericField field(test.integerCount, integers, test.booleanCount, booleans, test.doubleCount,
                                    doubles);
        EXPECT_EQ(field.GetIntegerSize(), test.integerCount);
        EXPECT_EQ(field.GetBooleanSize(), test.booleanCount);
        EXPECT_EQ(field.GetDoubleSize(), test.doubleCount);
        // Both sides are conditions, so one line covers both directions: an array for a positive
        // count, null for zero or below.
        EXPECT_EQ(field.GetIntegerValue() != nullptr, test.integerCount > 0);
        EXPECT_EQ(field.GetBooleanValue() != nullptr, test.booleanCount > 0);
        EXPECT_EQ(field.GetDoubleValue() != nullptr, test.doubleCount > 0);
        // A zero or negative count skips the loop, which keeps the null pointer from being
        // indexed.
        for (int k = 0; k < test.integerCount; ++k)
            EXPECT_EQ(field.GetIntegerValue()[k], integers[k]);
        for (int k = 0; k < test.booleanCount; ++k)
            EXPECT_EQ(field.GetBooleanValue()[k], booleans[k]);
        for (int k = 0; k < test.doubleCount; ++k)
            EXPECT_EQ(field.GetDoubleValue()[k], doubles[k]);
        EXPECT_NE(field.GetIntegerValue(), integers); // the caller keeps its arrays
    }
}

TEST(QORDeviceGenericField, MissingArraysWithPositiveCountsGiveZeros)
{
    // A positive count promises a readable array even when the caller supplies none, so the
    // elements are zeroed and not left uninitialised. The last element of each array is the one
    // read.
    QORDeviceGenericField field(2, nullptr, 1, nullptr, 2, nullptr);
    EXPECT_EQ(field.GetIntegerValue()[1], 0);
    EXPECT_EQ(field.GetBooleanValue()[0], 0);
    EXPECT_EQ(field.GetDoubleValue()[1], 0.0);
}

TEST(QORDeviceGenericField, CopiesAreDeep)
{
    const int integers[] = {7};
    const double doubles[] = {1.0, 2.0};
    QORDeviceGenericField original(1, integers, 0, nullptr, 2, doubles);

    QORDeviceField* cloned = original.Clone();
    // Clone returns the base type; the cast proves that the concrete type survived, not just the
    // base part.
    auto* clone = dynamic_cast<QORDeviceGenericField*>(cloned);
    ASSERT_NE(clone, nullptr);
    QORDeviceGenericField fromPointer(&original);
    // The target starts with three values of each type, so the assignment has to shrink the
    // integers from 3 to 1 and drop the booleans altogether, down to a null pointer.
    QORDeviceGenericField assigned(3, nullptr, 3, nullptr, 3, nullptr);
    assigned = original;
    const QORDeviceGenericField& same = assigned;
    // Self-assignment must keep the values; releasing the old arrays before reading the source
    // would lose them.
    assigned = same;
    // The source changes only after all the copies exist. Any copy still sharing its arrays would
    // show 8 and 9.0 below instead of 7 and 2.0.
    original.GetIntegerValue()[0] = 8;
    original.GetDoubleValue()[1] = 9.0;
    for (const QORDeviceGenericField* copy : {clone, &fromPointer, &assigned}) {
        EXPECT_EQ(copy->GetIntegerSize(), 1);
        EXPECT_EQ(copy->GetIntegerValue()[0], 7);
        EXPECT_EQ(copy->GetBooleanSize(), 0);
        EXPECT_EQ(copy->GetBooleanValue(), nullptr);
        EXPECT_EQ(copy->GetDoubleValue()[1], 2.0);
    }
    delete cloned;

    // A null source pointer is accepted and gives a field with no values.
    QORDeviceGenericField empty(static_cast<const QORDeviceGenericField*>(nullptr));
    EXPECT_EQ(empty.GetIntegerSize(), 0);
    EXPECT_EQ(empty.GetDoubleValue(), nullptr);
}

TEST(QORDeviceGenericField, SmallAndLargeValuesCopyAndAssignIntoEachOther)
{
    // Small arrays are kept inside the field, large ones apart; assignment
    // goes between the two both ways.
    struct Shape {
        int integers, booleans, doubles;
    };
    // The neighbours 16 and 17 integers, and 8 and 9 doubles, differ by one element; with 4-byte
    // integers and 8-byte doubles, both smaller shapes take 64 bytes. The last two shapes mix all
    // three types, so the arrays must also not overlap each other.
    const Shape shapes[] = {{0, 0, 0}, {1, 0, 0}, {16, 0, 0}, {17, 0, 0}, {0, 0, 8}, {0, 0, 9},
                            {1, 2, 7}, {3, 3, 64}};
    // Values follow from the seed: seed 10 gives integers 10, 11, 12, booleans 0, 1, 0 and doubles
    // 10, 10.5, 11. The vectors die on return, so the field must already own its values.
    auto make = [](const Shape& shape, int seed) {
        std::vector<int> integers(shape.integers), booleans(shape.booleans);
        std::vector<double> doubles(shape.doubles);
        for (int i = 0; i < shape.integers; ++i)
            integers[i] = seed + i;
        for (int i = 0; i < shape.booleans; ++i)
            booleans[i] = (seed + i) % 2;
        for (int i = 0; i < shape.doubles; ++i)
            doubles[i] = seed + i * 0.5;
        return QORDeviceGenericField(shape.integers, integers.data(), shape.booleans, booleans.data(),
                                     shape.doubles, doubles.data());
    };
    // The counts are compared first and every loop stops once same is false, so a field of the
    // wrong size is never indexed.
    auto holds = [](const QORDeviceGenericField& field, const Shape& shape, int seed) {
        bool same = field.GetIntegerSize() == shape.integers && field.GetBooleanSize() == shape.booleans &&
                    field.GetDoubleSize() == shape.doubles;
        for (int i = 0; same && i < shape.integers; ++i)
            same = field.GetIntegerValue()[i] == seed + i;
        for (int i = 0; same && i < shape.booleans; ++i)
            same = field.GetBooleanValue()[i] == (seed + i) % 2;
        for (int i = 0; same && i < shape.doubles; ++i)
            same = field.GetDoubleValue()[i] == seed + i * 0.5;
        return same;
    };
    for (const Shape& from : shapes) {
        for (const Shape& to : shapes) {
            SCOPED_TRACE(std::to_string(from.integers) + "/" + std::to_string(from.doubles) + " into " +
                         std::to_string(to.integers) + "/" + std::to_string(to.doubles));
            QORDeviceGenericField source = make(from, 10);
            QORDeviceGenericField target = make(to, 20);
            // Taken before target is overwritten, this copy must still hold the values of seed 20
            // afterwards, whichever storage the assignment released or reused.
            QORDeviceGenericField copy(target);
            target = source;
            EXPECT_TRUE(holds(target, from, 10));
            EXPECT_TRUE(holds(copy, to, 20));
            if (from.integers > 0) {
                source.GetIntegerValue()[0] = -1; // the copy is deep
                EXPECT_EQ(target.GetIntegerValue()[0], 10);
            }
        }
    }
}
