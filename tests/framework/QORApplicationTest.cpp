/*
 * Drives the main-thread loop through its public calls: time-outs, the wake descriptor, Run and
 * Exit, and the order of work inside one turn. The tests queue work, call ProcessEvents and
 * compare its result, the number of items served, with what the probes recorded. Fire is the usual
 * time-out function and writes into the Probe passed as its command. Each test builds its own
 * QORApplication on the stack; a second one does not take over while the first lives, so the first
 * must be gone before the next test begins.
 */
#include "QORApplication.h"
#include "QORCommand.h"
#include "QORMainThreadMessageQueue.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORThrMessage.h"
#include "QORWindow.h"
#include "QORSocketCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether the descriptor becomes readable within the time.
bool Readable(int fd, int milliseconds = 0)
{
    // A closed or failed descriptor can also make the poll report one ready entry, so POLLIN is
    // checked separately. With the default of 0 ms the call only looks and does not sleep.
    QORPollEntry entry{fd, POLLIN, 0};
    return QORPollSockets(&entry, 1, milliseconds) == 1 && (entry.revents & POLLIN);
}

// Time-out functions get the command; these commands keep what they saw.
class Probe : public QORCommand {
public:
    int fired = 0;
    // Thread of the latest call. The default value equals no running thread's identifier, so a
    // probe that has not fired cannot pass a comparison by chance.
    std::thread::id thread;
    std::vector<std::string>* log = nullptr;
    // Runs inside Fire after the count was raised, so an action that reads fired sees 1 during the
    // first call.
    std::function<void()> action;
};

// The cast is unchecked, so this function may only be registered with a Probe as the command.
void Fire(QORCommand* command)
{
    auto* probe = static_cast<Probe*>(command);
    ++probe->fired;
    probe->thread = std::this_thread::get_id();
    if (probe->log)
        probe->log->push_back("time-out");
    if (probe->action)
        probe->action();
}

void ExitWithSeven(QORCommand*)
{
    // A time-out function receives just the command, so the application is reached through
    // MainApplication, which must not be null here.
    QORApplication::MainApplication()->Exit(7);
}

} // namespace

TEST(QORApplication, AZeroDelayTimeOutRunsOnceFromTheLoop)
{
    QORApplication application("time-outs");
    Probe probe;
    EXPECT_EQ(application.AddTimeOut(0, &probe, nullptr, Fire), 0);
    EXPECT_EQ(probe.fired, 0); // never from inside AddTimeOut
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(probe.fired, 1);
    EXPECT_EQ(probe.thread, std::this_thread::get_id());
    // A time-out is used up by firing: a second turn finds nothing and the count stays at 1.
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_EQ(probe.fired, 1);
}

TEST(QORApplication, RemovedTimeOutsDoNotFire)
{
    QORApplication application("removal");
    Probe kept, removed, selfRemoving;
    application.RemoveTimeOut(0, &kept); // harmless with none
    application.AddTimeOut(0, &removed, nullptr, Fire);
    application.AddTimeOut(0, &selfRemoving, nullptr, Fire);
    application.AddTimeOut(0, &kept, nullptr, Fire);
    application.RemoveTimeOut(0, &removed);
    selfRemoving.action = [&] { application.RemoveTimeOut(0, &selfRemoving); };
    // On the heap, so that the Release below drops its only reference and ends it before the turn.
    auto* gone = new Probe;
    application.AddTimeOut(0, gone, nullptr, Fire);
    gone->Release(); // a command that goes takes its time-outs

    // Four time-outs were queued. One was removed and one went with its command, which leaves
    // selfRemoving and kept. The removal from inside selfRemoving's own call must not cost kept
    // its turn.
    EXPECT_EQ(application.ProcessEvents(0), 2);
    EXPECT_EQ(removed.fired, 0);
    EXPECT_EQ(selfRemoving.fired, 1);
    EXPECT_EQ(kept.fired, 1);
}

TEST(QORApplication, ATimeOutAddedByATimeOutWaitsForTheNextTurn)
{
    QORApplication application("re-arm");
    Probe probe;
    // Fire counts first, so the action re-arms at counts 1 and 2 and stops at 3. That gives three
    // turns of one item and then an empty one; serving new time-outs in the same turn would make
    // the first call return 3.
    probe.action = [&] {
        if (probe.fired < 3)
            application.AddTimeOut(0, &probe, nullptr, Fire);
    };
    application.AddTimeOut(0, &probe, nullptr, Fire);
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_EQ(probe.fired, 3);
}

TEST(QORApplication, ATimedTimeOutFiresAfterItsDelayWithoutPolling)
{
    QORApplication application("timed");
    Probe probe;
    // Taken before AddTimeOut, so the interval measured at the end cannot come out shorter than
    // the delay.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(application.AddTimeOut(30, &probe, nullptr, Fire), 0);
    // Not due yet, unless this thread was held past the delay (a loaded machine).
    const int early = application.ProcessEvents(0);
    // The clock is read after the turn, so a value under 30 ms proves that the whole turn ran
    // before the due time.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30)) {
        EXPECT_EQ(early, 0);
    }
    // One blocking call sleeps until the time-out is due, and serves it.
    if (early == 0) {
        // 30000 is a ceiling, not the expected wait. The call is skipped if the time-out was
        // already served, as it would then find nothing due.
        EXPECT_EQ(application.ProcessEvents(30000), 1);
    }
    EXPECT_EQ(probe.fired, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(QORApplication, ProcessEventsWaitsAtMostItsTimeOut)
{
    QORApplication application("idle");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(application.ProcessEvents(20), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    // The upper bound is far above 20 ms so that a slow machine does not fail the test.
    EXPECT_LT(waited, std::chrono::seconds(20));
}

TEST(QORApplication, TheWakeDescriptorIsReadableWhileWorkIsPending)
{
    QORApplication application("wake");
    const int fd = application.GetWakeFd();
    ASSERT_GE(fd, 0);
    // One turn first, so that the check below starts from a loop with nothing pending.
    application.ProcessEvents(0);
    EXPECT_FALSE(Readable(fd));

    Probe probe;
    application.AddTimeOut(0, &probe, nullptr, Fire);
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_FALSE(Readable(fd));

    application.AddTimeOut(20, &probe, nullptr, Fire);
    EXPECT_FALSE(Readable(fd));
    EXPECT_TRUE(Readable(fd, 30000)); // becomes readable once due, with nobody in the loop
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_FALSE(Readable(fd));

    (new Probe)->RequestDelayedDestruction();
    EXPECT_TRUE(Readable(fd));
    // A delayed destruction counts as one served item, just like a time-out.
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_FALSE(Readable(fd));
}

TEST(QORApplication, RunTurnsUntilExit)
{
    QORApplication application("run");
    Probe probe;
    application.AddTimeOut(5, &probe, nullptr, ExitWithSeven);
    EXPECT_EQ(application.Run(), 7);

    // Exit from another thread wakes a sleeping loop.
    std::thread stopper([&] { application.Exit(3); });
    // The other thread may call Exit before or after this thread enters Run; 3 is expected either
    // way.
    EXPECT_EQ(application.Run(), 3);
    stopper.join();
}

TEST(QORApplication, OneApplicationServesTheLoopOnItsOwnThread)
{
    // Also shows that no earlier test left an application behind.
    EXPECT_EQ(QORApplication::MainApplication(), nullptr);
    // Declared outside the block, so it outlives both applications and its own end comes when
    // neither exists.
    Probe probe;
    {
        QORApplication application("first");
        QORApplication second("second");
        EXPECT_EQ(QORApplication::MainApplication(), &application);
        // -1 is a refusal, distinct from the 0 of a turn that found no work.
        EXPECT_EQ(second.ProcessEvents(0), -1);
        EXPECT_EQ(second.Run(), -1);
        EXPECT_EQ(second.AddTimeOut(0, &probe, nullptr, Fire), -1);
        EXPECT_EQ(application.AddTimeOut(0, &probe, nullptr, nullptr), -1);
        EXPECT_EQ(application.AddTimeOut(-1, &probe, nullptr, Fire), -1);
        // The right application on the wrong thread is refused too. The join keeps the captured
        // locals alive for the whole call.
        std::thread([&] {
            EXPECT_EQ(application.ProcessEvents(0), -1);
            EXPECT_EQ(application.AddTimeOut(0, &probe, nullptr, Fire), -1);
        }).join();
    }
    EXPECT_EQ(QORApplication::MainApplication(), nullptr);
    QORApplication again("again");
    EXPECT_EQ(QORApplication::MainApplication(), &again);
}

namespace {

class LoggingMessageTarget : public QORCommand {
public:
    explicit LoggingMessageTarget(std::vector<std::string>* log) : _log(log)
    {
        // Subscribes to itself without naming a publisher; the test connects the queue to this
        // command with SetDestinationCommand.
        AddAnalyseNotificationCB(nullptr, QORMsgQSingleMsgNotif::ClassName(),
                                 static_cast<QORAnalyseNotificationMethod>(&LoggingMessageTarget::OnMessage),
                                 nullptr);
    }
    void OnMessage(QORCommand*, QORNotification* notification, void*)
    {
        _log->push_back("message");
        static_cast<QORMsgQSingleMsgNotif*>(notification)->GetMessage()->Release();
    }

private:
    std::vector<std::string>* _log;
};

class LoggingWindow : public QORWindow {
public:
    explicit LoggingWindow(std::vector<std::string>* log) : _log(log) {}
    void OnTimer(unsigned long) override
    {
        _log->push_back("timer");
        // Identifier 1 matches the SetTimer call in the test. Killing the timer on its first tick
        // keeps "timer" in the log once.
        KillTimer(1);
    }

private:
    std::vector<std::string>* _log;
};

class LoggingDoomed : public QORCommand {
public:
    explicit LoggingDoomed(std::vector<std::string>* log) : _log(log) {}
    // Writes to the log while being destroyed, so the log must outlive the object.
    ~LoggingDoomed() override { _log->push_back("destroyed"); }

private:
    std::vector<std::string>* _log;
};

} // namespace

// The work is queued in exactly the reverse of the expected order: destruction, timer, time-out,
// message. A loop that served items as they arrived would therefore fail the comparison.
TEST(QORApplication, ATurnServesMessagesTimeOutsTimersThenDestructions)
{
    QORApplication application("order");
    std::vector<std::string> log;
    (new LoggingDoomed(&log))->RequestDelayedDestruction();
    LoggingWindow window(&log);
    ASSERT_EQ(window.CreateEx("order"), 1);
    window.SetTimer(1, 0);
    Probe probe;
    probe.log = &log;
    application.AddTimeOut(0, &probe, nullptr, Fire);
    LoggingMessageTarget target(&log);
    QORMainThreadMessageQueue queue;
    queue.ReactFromMainLoop();
    queue.SetPolicy(0);
    queue.SetDestinationCommand(&target);
    QORThrMessage_var message(new QORThrMessage);
    message->Release(); // the holder keeps the only reference of ours
    queue.PutMsg(message);

    EXPECT_EQ(application.ProcessEvents(0), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"message", "time-out", "timer", "destroyed"}));
    // Detaches the queue from the loop before the queue, its target and the application go out of
    // scope.
    queue.CeaseReactingFromMainLoop();
}
