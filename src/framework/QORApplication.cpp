// The application's main loop: its turns over queues, time-outs, timers and delayed destructions.

#include "QORApplication.h"

#include "QORCommand.h"
#include "QORMainLoop.h"
#include "QORMainThreadMessageQueue.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORThrMessage.h"
#include "QORWindow.h"

#include <algorithm>

namespace {

std::atomic<QORApplication*> mainApplication{nullptr};

// The loop's clock (QORMainLoop::Now) counts nanoseconds.
long long NanosecondsFromMs(long long milliseconds)
{
    // The long long operand keeps the product from overflowing for any int count of milliseconds:
    // the largest gives about 2.1e15.
    return milliseconds * 1000000LL;
}

// Keeps the loop's registries in place while it walks them.
class RegistryWalk {
public:
    // Walks can nest, when a handler runs the loop again, so they are counted. Compaction waits
    // until the last one ends, since an outer walk relies on its position still naming the same
    // entry.
    explicit RegistryWalk(QORMainLoop& loop) : _loop(loop)
    {
        std::lock_guard<std::mutex> guard(_loop.mutex);
        ++_loop.walking;
    }
    ~RegistryWalk()
    {
        std::lock_guard<std::mutex> guard(_loop.mutex);
        if (--_loop.walking == 0) {
            QORMainLoop::CompactLocked(_loop.queues);
            QORMainLoop::CompactLocked(_loop.windows);
        }
    }
    RegistryWalk(const RegistryWalk&) = delete;
    RegistryWalk& operator=(const RegistryWalk&) = delete;

    // Locks for the lookup alone, so handlers run without the mutex. The size is read anew each
    // time because the registry may change between two calls; a null result with end false is an
    // empty slot to skip.
    template <typename T> T* At(std::vector<T*>& registry, size_t position, bool* end)
    {
        std::lock_guard<std::mutex> guard(_loop.mutex);
        *end = position >= registry.size();
        return *end ? nullptr : registry[position];
    }
    // Compares the pointer without following it, so it can be asked about an object that a handler
    // may have destroyed.
    template <typename T> bool StillAt(std::vector<T*>& registry, size_t position, T* item)
    {
        std::lock_guard<std::mutex> guard(_loop.mutex);
        return position < registry.size() && registry[position] == item;
    }

private:
    QORMainLoop& _loop;
};

void HandOver(QORRef<QORThrMessage> message, QORCommand* destination)
{
    const auto notification = QORRef<QORMsgQSingleMsgNotif>::Adopt(new QORMsgQSingleMsgNotif(message.Get()));
    // A handler takes the queue's reference over (and gives it back when it
    // is done); unhandled, it is given back here.
    if (QORCommand::Deliver(nullptr, destination, notification.Get()) != 0)
        (void)message.Detach();
}

} // namespace

QORApplication::QORApplication(const char* name)
    : _name(name ? name : ""), _thread(std::this_thread::get_id()), _isMain(false), _timeOutSequence(0),
      _exitRequested(0), _exitCode(0)
{
    QORApplication* none = nullptr;
    // Succeeds only while no main application is registered. Any other instance keeps _isMain
    // false, and its Run, ProcessEvents and AddTimeOut answer -1.
    _isMain = mainApplication.compare_exchange_strong(none, this);
}

QORApplication::~QORApplication()
{
    if (!_isMain)
        return;
    if (IsMainThread()) {
        // Runs while MainApplication still gives this object and its time-outs exist, because a
        // command being destroyed may call back into either.
        ServeDelayedDestructions();
        _timeOuts.clear();
    }
    QORMainLoop::Get().StopWakeWatch();
    mainApplication.store(nullptr);
}

QORApplication* QORApplication::MainApplication()
{
    return mainApplication.load();
}

bool QORApplication::Serves() const
{
    return _isMain && IsMainThread();
}

int QORApplication::GetWakeFd() const
{
    return QORMainLoop::Get().GetWakeFd();
}

int QORApplication::Run()
{
    if (!Serves())
        return -1;
    // The request is tested before the first turn, so an Exit called before Run makes it return at
    // once.
    while (!_exitRequested.load())
        ProcessEvents(-1);
    // Using the request up lets Run be called again. A Run nested in a handler therefore ends
    // alone, and the outer one goes on.
    _exitRequested.store(0);
    return _exitCode.load();
}

void QORApplication::Exit(int code)
{
    // The code is stored before the request, so a loop that sees the request also reads its code.
    // The signal then ends a wait in progress.
    _exitCode.store(code);
    _exitRequested.store(1);
    QORMainLoop::Get().Signal();
}

// Returns after the first turn that handles something, with the count, or when the time is up or
// an exit is requested. 0 gives a single turn without waiting; a negative time-out waits without
// limit.
int QORApplication::ProcessEvents(int timeoutMs)
{
    if (!Serves())
        return -1;
    QORMainLoop& loop = QORMainLoop::Get();
    const long long deadline = timeoutMs < 0 ? -1 : QORMainLoop::Now() + NanosecondsFromMs(timeoutMs);
    ++_nesting.loops;
    // Work may have come while nobody watched the loop (a window made before
    // the application, a time-out armed by a nested turn).
    RefreshWake();
    int handled = 0;
    for (;;) {
        int waitMs = -1;
        if (deadline >= 0) {
            const long long left = deadline - QORMainLoop::Now();
            // Rounded up to whole milliseconds: 1,500,000 ns left gives 2. Rounding down would
            // turn the last fraction into waits of 0 and spin until the deadline.
            waitMs = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
        }
        loop.Wait(waitMs);
        handled = RunTurn();
        if (handled > 0 || _exitRequested.load() || (deadline >= 0 && QORMainLoop::Now() >= deadline))
            break;
    }
    --_nesting.loops;
    return handled;
}

int QORApplication::RunTurn()
{
    QORMainLoop& loop = QORMainLoop::Get();
    ++_nesting.turns;
    loop.inTurn = true;
    loop.SetTurnThread(true);
    loop.Drain();
    // Sockets first: the records they bring post their wake-up message, which
    // this same turn then hands over and dispatches.
    int handled = loop.ServeWatches(QORMainLoop::Now());
    handled += ServeQueues();
    // Read again because the handlers just served may have taken time. Time-outs and timers then
    // share this one reading.
    const long long now = QORMainLoop::Now();
    handled += ServeTimeOuts(now);
    handled += ServeTimers(now);
    if (CanServeDestructions())
        handled += ServeDelayedDestructions();
    // Last: the idle dispatcher's callbacks run in the time-outs and timers.
    loop.ServeTurnEnds();
    // When a nested turn ends, the count goes from 2 to 1 and the flag stays true for the outer
    // turn still running.
    loop.inTurn = --_nesting.turns > 0;
    loop.SetTurnThread(_nesting.turns > 0);
    RefreshWake();
    return handled;
}

bool QORApplication::CanServeDestructions() const
{
    // Only the outermost loop, and not from inside a handler that called it.
    return _nesting.loops == 1 && QORDeliveryScope::Depth() == 0;
}

// One buffer per loop depth: a handler may run the loop again while the outer turn is still
// walking its own messages. Needs loops to be at least 1; the outermost loop uses index 0.
std::vector<QORRef<QORThrMessage>>& QORApplication::Nesting::TakenAtThisLevel()
{
    while (takenMessages.size() < static_cast<size_t>(loops))
        takenMessages.emplace_back();
    return takenMessages[static_cast<size_t>(loops - 1)];
}

int QORApplication::ServeQueues()
{
    QORMainLoop& loop = QORMainLoop::Get();
    std::vector<QORRef<QORThrMessage>>& taken = _nesting.TakenAtThisLevel();

    int handled = 0;
    RegistryWalk walk(loop);
    bool end = false;
    for (size_t position = 0;; ++position) {
        QORMainThreadMessageQueue* queue = walk.At(loop.queues, position, &end);
        if (end)
            break;
        if (!queue || !queue->TakeMessages(taken))
            continue;
        bool queueAlive = true;
        for (QORRef<QORThrMessage>& message : taken) {
            // A handler may stop the queue, or destroy it, while its messages are handed over.
            queueAlive = queueAlive && walk.StillAt(loop.queues, position, queue);
            // Asked again for each message, since the previous handler may have changed the
            // target. The reference keeps the destination alive during its handler. Without a
            // target the message is dropped and not counted.
            const QORRef<QORCommand> destination = queueAlive ? queue->HandOverTarget() : QORRef<QORCommand>();
            if (!destination) {
                message.Reset();
                continue;
            }
            HandOver(std::move(message), destination.Get());
            ++handled;
        }
        taken.clear();
        // Checked once more because the last handler ran after the last check in the loop.
        if (queueAlive && walk.StillAt(loop.queues, position, queue))
            queue->DoneServing();
    }
    return handled;
}

int QORApplication::ServeTimeOuts(long long now)
{
    // Time-outs armed by the functions called below get a higher sequence and wait for a later
    // turn. With a limit of 5, one that arms itself again becomes 6 and is passed over, so the
    // walk ends.
    const unsigned long long limit = _timeOutSequence;
    ++_nesting.timeOutWalks;
    int handled = 0;
    for (size_t position = 0; position < _timeOuts.size(); ++position) {
        TimeOut& timeOut = _timeOuts[position];
        if (!timeOut.live || timeOut.sequence > limit || timeOut.due > now)
            continue;
        // Marked before the call, so that a loop run inside the function does not fire it a second
        // time.
        timeOut.live = false;
        // Copied out because the function may add a time-out, and the vector's growth would leave
        // the timeOut reference dangling.
        QORCommand* const command = timeOut.command;
        void (*const function)(QORCommand*) = timeOut.function;
        function(command);
        ++handled;
    }
    if (--_nesting.timeOutWalks == 0)
        CompactTimeOuts();
    return handled;
}

int QORApplication::ServeTimers(long long now)
{
    QORMainLoop& loop = QORMainLoop::Get();
    // Same rule as for the time-outs: a timer started by a tick waits for a later turn.
    const unsigned long long limit = QORWindow::CurrentSequence();
    int handled = 0;
    RegistryWalk walk(loop);
    bool end = false;
    for (size_t position = 0;; ++position) {
        QORWindow* window = walk.At(loop.windows, position, &end);
        if (end)
            break;
        if (!window || window->_thread != _thread)
            continue;
        // Counted, not flagged, because a tick may run a nested loop over the same window. The
        // dead timers are compacted only when the outermost walk of this window ends.
        ++window->_tickDepth;
        bool windowAlive = true;
        for (size_t index = 0; index < window->_timers.size(); ++index) {
            QORWindow::Timer& timer = window->_timers[index];
            // A timer of period 0 has no due time and ticks in each turn.
            if (!timer.live || timer.sequence > limit || (timer.periodMs > 0 && timer.nextDue > now))
                continue;
            if (timer.periodMs > 0) {
                // Counting from the due time keeps the beat. With a period of 10 ms and a tick due
                // at 100, serving it at 103 gives 110; serving it at 125 gives 110, already past,
                // so the next is 135.
                timer.nextDue += NanosecondsFromMs(timer.periodMs);
                // A late loop does not catch up with a burst of ticks.
                if (timer.nextDue <= now)
                    timer.nextDue = now + NanosecondsFromMs(timer.periodMs);
            }
            const unsigned long id = timer.id;
            // The due time was moved on before this call, so a nested loop does not repeat the
            // tick. The timer reference is not used after it, because the handler may change the
            // window's timers.
            window->OnTimer(id);
            ++handled;
            // The window may be destroyed by its own tick.
            if (!walk.StillAt(loop.windows, position, window)) {
                windowAlive = false;
                break;
            }
        }
        // windowAlive is tested first: a destroyed window's counter must not be touched.
        if (windowAlive && --window->_tickDepth == 0)
            window->CompactTimers();
    }
    return handled;
}

int QORApplication::ServeDelayedDestructions()
{
    QORMainLoop& loop = QORMainLoop::Get();
    int handled = 0;
    // Takes one command at a time and looks at the list again, so destructions requested by a
    // command's own destruction are served in the same call.
    for (;;) {
        QORRef<QORCommand> command; // the reference the loop took over, given back outside the lock
        {
            std::lock_guard<std::mutex> guard(loop.mutex);
            if (loop.delayedDestructions.empty())
                break;
            command = QORRef<QORCommand>::Adopt(loop.delayedDestructions.front());
            loop.delayedDestructions.erase(loop.delayedDestructions.begin());
        }
        ++handled;
    }
    return handled;
}

// Called before the first wait and after each turn: work due now signals the loop, and the nearest
// later due time becomes its deadline, 0 when there is none.
void QORApplication::RefreshWake()
{
    QORMainLoop& loop = QORMainLoop::Get();
    long long nextDeadline = 0;
    if (HasPendingWork(QORMainLoop::Now(), &nextDeadline))
        loop.Signal();
    loop.SetDeadline(nextDeadline);
}

bool QORApplication::HasPendingWork(long long now, long long* nextDeadline)
{
    bool pending = false;
    long long next = 0;
    // With now at 100 and due times 90, 150 and 120, pending becomes true and next ends at 120.
    auto consider = [&](long long due) {
        if (due <= now)
            pending = true;
        else if (next == 0 || due < next)
            next = due;
    };
    for (const TimeOut& timeOut : _timeOuts) {
        if (timeOut.live)
            consider(timeOut.due);
    }
    QORMainLoop& loop = QORMainLoop::Get();
    if (loop.HasDueWatch(now))
        pending = true;
    if (const long long watchDeadline = loop.NextWatchDeadline())
        consider(watchDeadline);
    {
        std::lock_guard<std::mutex> guard(loop.mutex);
        for (const QORWindow* window : loop.windows) {
            if (!window || window->_thread != _thread)
                continue;
            for (const QORWindow::Timer& timer : window->_timers) {
                // A live timer of period 0 counts as due now, so the loop keeps turning without a
                // wait while one exists.
                if (timer.live)
                    consider(timer.periodMs == 0 ? now : timer.nextDue);
            }
        }
        for (const QORMainThreadMessageQueue* queue : loop.queues) {
            // Called with the loop's mutex held, so HasDeliverable must not lock it again.
            if (queue && queue->HasDeliverable())
                pending = true;
        }
        // Counted only where this loop may serve them. Otherwise a nested loop would signal itself
        // again and again for work it has to leave to the outermost one.
        if (!loop.delayedDestructions.empty() && CanServeDestructions())
            pending = true;
    }
    *nextDeadline = next;
    return pending;
}

int QORApplication::AddTimeOut(int delayMs, QORCommand* command, void* data, void (*function)(QORCommand*))
{
    if (!Serves() || !function || delayMs < 0)
        return -1;
    const long long due = QORMainLoop::Now() + NanosecondsFromMs(delayMs);
    _timeOuts.push_back({command, data, function, due, ++_timeOutSequence, true});
    QORMainLoop& loop = QORMainLoop::Get();
    // A time-out due at once needs a signal; a later one only has to bring the loop's deadline
    // forward.
    if (delayMs == 0)
        loop.SignalFromLoopThread();
    else
        loop.ArmEarlier(due);
    return 0;
}

// The number is ignored: all of the command's time-outs go. They are marked first and erased by
// CompactTimeOuts, since the call may come from a function that ServeTimeOuts is running.
void QORApplication::RemoveTimeOut(int, QORCommand* command)
{
    if (!IsMainThread())
        return;
    for (TimeOut& timeOut : _timeOuts) {
        if (timeOut.live && timeOut.command == command)
            timeOut.live = false;
    }
    CompactTimeOuts();
}

void QORApplication::ForgetCommand(QORCommand* command)
{
    // Passing null on would remove the time-outs that were armed without a command.
    if (command)
        RemoveTimeOut(0, command);
}

void QORApplication::CompactTimeOuts()
{
    // Erasing would shift the positions that a running ServeTimeOuts walks by; the outermost one
    // compacts when it ends.
    if (_nesting.timeOutWalks > 0)
        return;
    _timeOuts.erase(std::remove_if(_timeOuts.begin(), _timeOuts.end(),
                                   [](const TimeOut& timeOut) { return !timeOut.live; }),
                    _timeOuts.end());
}
