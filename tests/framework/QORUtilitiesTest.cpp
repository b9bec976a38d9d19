/*
 * Checks the environment lookup, the clock and the ordering of time values, each on its own.
 */
#include "QORUtilities.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(QORUtilities, GetEnvGivesTheValueOrNull)
{
    setenv("QORVR_UTILITIES_TEST", "42", 1);
    ASSERT_NE(QORGetEnv("QORVR_UTILITIES_TEST"), nullptr);
    EXPECT_STREQ(QORGetEnv("QORVR_UTILITIES_TEST"), "42");
    unsetenv("QORVR_UTILITIES_TEST");
    EXPECT_EQ(QORGetEnv("QORVR_UTILITIES_TEST"), nullptr);
    EXPECT_EQ(QORGetEnv(nullptr), nullptr);
}

TEST(QORUtilities, ClockIsMonotonicInMicroseconds)
{
    QORTimeValue before{}, after{};
    QORGetCurrentTime(&before);
    QORSleep(2);
    QORGetCurrentTime(&after);
    EXPECT_LT(before, after);
    // A clock reading keeps its microseconds within 0 to 999999, with full seconds carried over.
    EXPECT_GE(after.subSeconds, 0);
    EXPECT_LT(after.subSeconds, 1000000);
}

TEST(QORUtilities, TimeValuesOrderBySecondsThenSubSeconds)
{
    EXPECT_LT((QORTimeValue{1, 999999}), (QORTimeValue{2, 0}));
    // Seconds decide first: -1 is less than 0, although 5 is more than -5.
    EXPECT_LT((QORTimeValue{-1, 5}), (QORTimeValue{0, -5}));
    // Comparing carries nothing over: 1000000 stays under second 3.
    EXPECT_LT((QORTimeValue{3, 999999}), (QORTimeValue{3, 1000000}));
    EXPECT_EQ((QORTimeValue{5, 10}), (QORTimeValue{5, 10}));
}
