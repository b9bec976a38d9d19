#include "QORVRPacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

TEST(QORVRPacing, PeriodIsTheWholeMillisecondsOfOneOverTheFrequency)
{
    struct Case {
        float frequency;
        int paced;
        int period;
    };
    const Case cases[] = {
        {50.0f, 1, 20}, {3.0f, 1, 333}, {90.0f, 1, 11}, {1000.0f, 1, 1},
        {0.0f, 0, 0},   {-5.0f, 0, 0},  {std::nanf(""), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        QORVRPacing pacing(c.frequency);
        EXPECT_EQ(pacing.IsPaced(), c.paced);
        EXPECT_EQ(pacing.GetPeriod(), c.period);
    }
}

TEST(QORVRPacing, SleepsTheRestOfThePeriodAndNeverWhenUnpaced)
{
    QORVRPacing pacing(50.0f);
    pacing.Begin(1000);
    // The first record took 5 ms: the first sleep is P - e.
    EXPECT_EQ(pacing.NextSleep(1005), 15);
    // A record that took longer than the period: no sleep, and the next
    // sleep keeps to the schedule (the third record is still due at 1060).
    EXPECT_EQ(pacing.NextSleep(1020 + 25), 0);
    EXPECT_EQ(pacing.NextSleep(1046), 14);

    QORVRPacing three(3.0f);
    three.Begin(0);
    // 1000 / 3 ms per record, never early: due at 334, 667, 1000.
    EXPECT_EQ(three.NextSleep(0), 334);
    EXPECT_EQ(three.NextSleep(334), 333);
    EXPECT_EQ(three.NextSleep(667), 333);

    QORVRPacing unpaced(0.0f);
    unpaced.Begin(0);
    for (long long now : {0LL, 1LL, 1000LL})
        EXPECT_EQ(unpaced.NextSleep(now), 0);
}

// A stream at the frequency, with a clock of whole milliseconds and sleeps
// that overshoot by up to 2 ms, as a loaded machine does: the schedule holds
// over 10 s of records (fractions of a millisecond in the period included).
TEST(QORVRPacing, RateDoesNotDriftOverALongStream)
{
    for (float frequency : {90.0f, 1000.0f, 144.0f}) {
        SCOPED_TRACE(frequency);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> overshoot(0, 2);
        QORVRPacing pacing(frequency);
        long long now = 5000;
        pacing.Begin(now);
        long long records = static_cast<long long>(frequency) * 10;
        for (long long record = 1; record < records; ++record) {
            now += random() % 2; // the time SendEvent took
            long long sleep = pacing.NextSleep(now);
            if (sleep > 0)
                now += sleep + overshoot(random);
        }
        // The last record went out no earlier than its due time and within
        // a few milliseconds of it: 10 s for all of them, not 10 s plus the
        // overshoots.
        double due = (records - 1) * 1000.0 / frequency;
        EXPECT_GE(now - 5000, static_cast<long long>(std::floor(due)));
        EXPECT_LE(now - 5000, due + 4);
    }
}

TEST(QORVRPacing, StalledStreamStartsItsScheduleAgain)
{
    QORVRPacing pacing(100.0f);
    pacing.Begin(0);
    EXPECT_EQ(pacing.NextSleep(5), 5);
    // A host that held the stream for 5 s: the missed records are not sent
    // back to back; the schedule restarts at the record sent now.
    EXPECT_EQ(pacing.NextSleep(5010), 0);
    EXPECT_EQ(pacing.NextSleep(5010), 10);
}

TEST(QORVRPacing, MicrosecondScheduleAimsAtEachDueTime)
{
    QORVRPacing fast(1000.0f);
    fast.BeginMicroseconds(0);
    EXPECT_EQ(fast.NextDueMicroseconds(120), 1000);
    // A late wake-up shortens the next sleep; one past its due time goes at once.
    EXPECT_EQ(fast.NextDueMicroseconds(1130), 2000);
    EXPECT_EQ(fast.NextDueMicroseconds(3500), 3500);
    EXPECT_EQ(fast.NextDueMicroseconds(3520), 4000);

    // Fractions of a microsecond in the period, never early.
    QORVRPacing ninety(90.0f);
    ninety.BeginMicroseconds(0);
    EXPECT_EQ(ninety.NextDueMicroseconds(0), 11112);
    EXPECT_EQ(ninety.NextDueMicroseconds(11200), 22223);

    // A stall of more than kCatchUpLimit periods starts the schedule again.
    QORVRPacing stalled(100.0f);
    stalled.BeginMicroseconds(0);
    EXPECT_EQ(stalled.NextDueMicroseconds(5000010), 5000010);
    EXPECT_EQ(stalled.NextDueMicroseconds(5000020), 5010010);

    QORVRPacing unpaced(0.0f);
    unpaced.BeginMicroseconds(0);
    EXPECT_EQ(unpaced.NextDueMicroseconds(777), 777);
}

// At 1000 Hz with wake-ups up to 150 us late, as on a virtual machine: the
// records keep about a period apart (none sent back to back to catch up,
// as whole milliseconds made it) and the rate holds.
TEST(QORVRPacing, MicrosecondScheduleSendsNoRecordBackToBack)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> overshoot(0, 150);
    QORVRPacing pacing(1000.0f);
    long long now = 5000000;
    pacing.BeginMicroseconds(now);
    long long sent = now;
    long long closest = 1000000;
    const int records = 10000;
    for (int record = 1; record < records; ++record) {
        now += 20; // the time SendEvent took
        now = std::max(now, pacing.NextDueMicroseconds(now)) + overshoot(random);
        closest = std::min(closest, now - sent);
        sent = now;
    }
    EXPECT_GE(closest, 1000 - 150 - 20);
    EXPECT_GE(now - 5000000, (records - 1) * 1000LL);
    EXPECT_LE(now - 5000000, (records - 1) * 1000LL + 200);
}
