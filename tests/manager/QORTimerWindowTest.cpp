/*
 * Checks that a timer window ticks once and then has no timer left, both when the tick runs a
 * dispatcher's wake-up and when there is no dispatcher. ProcessEvents(0) delivers the ticks.
 */
#include "QORTimerWindow.h"
#include "WakeUpHarness.h"

#include <gtest/gtest.h>

using namespace wakeuptest;

TEST(QORTimerWindow, IsAHiddenWindowWhoseFirstTickRunsTheWakeUpAndKillsTheTimer)
{
    WakeUp wakeUp(Deferral::Timer);
    QORTimerWindow* window = wakeUp.dispatcher->GetTimerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(window->GetHandle(), nullptr);
    EXPECT_STREQ(window->GetTitle(), "CwndTimerWindow");

    wakeUp.manager.Arrive();
    EXPECT_GE(wakeUp.application->ProcessEvents(0), 2);
    EXPECT_EQ(window->HasTimer(1), 0);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
    // A timer still running would be handled in one of these turns and could raise the idle count
    // to 2.
    for (int turn = 0; turn < 3; ++turn)
        EXPECT_EQ(wakeUp.application->ProcessEvents(0), 0);
    EXPECT_EQ(wakeUp.subscriber->idles, 1);
}

TEST(QORTimerWindow, AWindowWithoutADispatcherStillTicksOnlyOnce)
{
    QORApplication application("orphan");
    QORTimerWindow window(nullptr);
    ASSERT_EQ(window.SetTimer(1, 0), 1u);
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(window.HasTimer(1), 0);
    EXPECT_EQ(application.ProcessEvents(0), 0);
}
