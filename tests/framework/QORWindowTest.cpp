/*
 * Checks window timers that tick from an application's event loop. A TickingWindow records the id
 * and thread of each tick and can then run an action from inside it. The tests create the
 * application first, then the window, arm timers and call ProcessEvents, whose result here is the
 * number of ticks delivered. Timers are tied to the thread that created their window.
 */
#include "QORApplication.h"
#include "QORWindow.h"
#include "QORSocketCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

class TickingWindow : public QORWindow {
public:
    void OnTimer(unsigned long id) override
    {
        ticks.push_back(id);
        threads.push_back(std::this_thread::get_id());
        // The action comes last because it may delete this window: no member may be touched after
        // it.
        if (action)
            action(id);
    }
    std::vector<unsigned long> ticks;
    std::vector<std::thread::id> threads;
    std::function<void(unsigned long)> action;
};

bool Readable(int fd)
{
    // The time-out of 0 makes the poll return at once, so this tells only whether the descriptor
    // is readable now.
    QORPollEntry entry{fd, POLLIN, 0};
    return QORPollSockets(&entry, 1, 0) == 1;
}

} // namespace

TEST(QORWindow, AZeroPeriodTimerTicksAtEveryTurnUntilKilled)
{
    QORApplication application("ticks");
    TickingWindow window;
    ASSERT_EQ(window.CreateEx("CwndTimerWindow"), 1);
    EXPECT_NE(window.GetHandle(), nullptr);
    EXPECT_EQ(window.SetTimer(1, 0), 1u);
    // Arming does not tick, even with a period of zero: ticks come from ProcessEvents alone.
    EXPECT_TRUE(window.ticks.empty());
    for (int turn = 1; turn <= 3; ++turn) {
        EXPECT_TRUE(Readable(application.GetWakeFd())); // pending as long as it runs
        // The timer is due again at once, yet a turn delivers one tick and returns instead of
        // looping on it.
        EXPECT_EQ(application.ProcessEvents(0), 1);
        EXPECT_EQ(window.ticks.size(), static_cast<size_t>(turn));
    }
    EXPECT_EQ(window.threads[0], std::this_thread::get_id());
    EXPECT_EQ(window.KillTimer(1), 1);
    EXPECT_EQ(window.KillTimer(1), 0);
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_EQ(window.ticks.size(), 3u);
    // A descriptor that stayed readable after the last timer went would keep an outer poll loop
    // spinning.
    EXPECT_FALSE(Readable(application.GetWakeFd()));
}

TEST(QORWindow, ATimerKilledByItsFirstTickTicksOnce)
{
    QORApplication application("once");
    TickingWindow window;
    window.CreateEx("CwndTimerWindow");
    window.action = [&](unsigned long id) { window.KillTimer(id); };
    window.SetTimer(1, 0);
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_EQ(window.ticks, (std::vector<unsigned long>{1}));
}

TEST(QORWindow, APeriodicTimerKeepsTicking)
{
    QORApplication application("periodic");
    TickingWindow window;
    window.CreateEx("periodic");
    // Taken before the timer is armed: its ticks are due from the arming on.
    const auto start = std::chrono::steady_clock::now();
    window.SetTimer(7, 5);
    // The 30 seconds only keep a broken timer from hanging the test.
    while (window.ticks.size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        application.ProcessEvents(1000);
    EXPECT_EQ(window.ticks, (std::vector<unsigned long>{7, 7, 7}));
    // Three ticks of a 5 ms period take at least 3 * 5 = 15 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

TEST(QORWindow, TimersNeedACreatedWindowOnItsOwnThread)
{
    QORApplication application("refusals");
    TickingWindow window;
    EXPECT_EQ(window.SetTimer(1, 0), 0u); // not created: no handle, no timer
    EXPECT_EQ(window.GetHandle(), nullptr);
    window.CreateEx("refusals");
    EXPECT_EQ(window.CreateEx("again"), 0);
    // SetTimer gives 0 for a refusal, so 0 cannot serve as a timer's id.
    EXPECT_EQ(window.SetTimer(0, 0), 0u);
    std::thread([&] { EXPECT_EQ(window.SetTimer(2, 0), 0u); }).join();
    EXPECT_EQ(window.KillTimer(9), 0);

    // A window of another thread never ticks on this loop.
    TickingWindow foreign;
    std::thread([&] {
        foreign.CreateEx("foreign");
        EXPECT_EQ(foreign.SetTimer(1, 0), 1u);
    }).join();
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_TRUE(foreign.ticks.empty());

    window.SetTimer(3, 0);
    // The zero-period timer would be due on the next turn, so the empty tick list shows that it
    // went with the window.
    window.DestroyWindow();
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_TRUE(window.ticks.empty());
}

TEST(QORWindow, AWindowMayGoFromInsideItsOwnTick)
{
    QORApplication application("self-destroying");
    auto* window = new TickingWindow;
    TickingWindow other;
    window->CreateEx("doomed");
    other.CreateEx("other");
    window->SetTimer(1, 0);
    window->SetTimer(2, 0);
    other.SetTimer(1, 0);
    // Both timers of this window are due in the same turn. The one that ticks first deletes the
    // window, so the other must be dropped: 1 + 1 = 2 ticks, not 3.
    window->action = [&](unsigned long) { delete window; };
    EXPECT_EQ(application.ProcessEvents(0), 2); // one tick of the doomed window, one of the other
    EXPECT_EQ(other.ticks.size(), 1u);
    other.KillTimer(1);
}
