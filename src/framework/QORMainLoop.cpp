// The process-wide state the main loop serves, and the descriptor that wakes it.

#include "QORMainLoop.h"

#include <cstdint>

namespace {

// Keeps the registry of watches and decides which of them a turn calls. Wait marks watches through
// NoteReadable, PokeWatch marks them from any thread, and deadlines are compared with the time
// passed in; ServeWatches then calls those due, and ServeTurnEnds runs what was put off to the end
// of the turn. The mutex guards the registry, while _serveMutex spans the calls, so that
// RemoveWatch can wait for one under way.
thread_local int deliveryDepth = 0;
thread_local bool turnThread = false;
// Per thread, so that RemoveWatch can tell a call from inside a watch, which must not wait for
// itself, from one on another thread.
thread_local bool servingWatches = false;

} // namespace

QORDeliveryScope::QORDeliveryScope()
{
    ++deliveryDepth;
}

QORDeliveryScope::~QORDeliveryScope()
{
    --deliveryDepth;
}

int QORDeliveryScope::Depth()
{
    return deliveryDepth;
}

QORMainLoop& QORMainLoop::Get()
{
    // Never destroyed: worker threads may still wake it while the process ends.
    static QORMainLoop* loop = new QORMainLoop;
    return *loop;
}

QORMainLoop::QORMainLoop() : _platform(OpenPlatform()), _timerReady(false), _armedDeadline(0)
{
}

void QORMainLoop::SignalFromLoopThread()
{
    if (!inTurn)
        Signal();
}

int QORMainLoop::OnTurnThread()
{
    return turnThread ? 1 : 0;
}

void QORMainLoop::SetTurnThread(bool inTurn_)
{
    turnThread = inTurn_;
    if (!inTurn_)
        TurnEnded();
}

// ---- watches ----

QORMainLoop::Watch* QORMainLoop::FindWatchLocked(std::uint64_t number)
{
    for (Watch& watch : _watches) {
        if (watch.number == number)
            return &watch;
    }
    return nullptr;
}

void QORMainLoop::NoteReadable(std::uint64_t number)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (Watch* watch = FindWatchLocked(number))
        watch->readable = true;
}

std::uint64_t QORMainLoop::AddWatch(int fileDescriptor, QORLoopWatch* watch)
{
    if (fileDescriptor < 0 || !watch)
        return 0;
    std::lock_guard<std::mutex> guard(mutex);
    // The number is used up even if adding fails, so numbers are not reused and a stale one finds
    // no watch.
    const std::uint64_t number = _nextWatch++;
    if (!AddToWaitSet(fileDescriptor, number))
        return 0;
    _watches.push_back({number, fileDescriptor, watch, 0, false, false, false});
    return number;
}

void QORMainLoop::RemoveWatch(std::uint64_t number)
{
    if (number == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (size_t position = 0; position < _watches.size(); ++position) {
            if (_watches[position].number != number)
                continue;
            RemoveFromWaitSet(_watches[position].fileDescriptor);
            _watches.erase(_watches.begin() + static_cast<std::ptrdiff_t>(position));
            break;
        }
    }
    // A call under way on the loop's thread ends before the owner goes on.
    if (!servingWatches) {
        // Taken only to wait. The mutex is released by now: ServeWatches takes it while holding
        // _serveMutex, so the opposite order could deadlock.
        std::lock_guard<std::mutex> serving(_serveMutex);
    }
}

void QORMainLoop::PokeWatch(std::uint64_t number)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        Watch* watch = FindWatchLocked(number);
        if (!watch)
            return;
        watch->poked = true;
    }
    // Another thread cannot count on the running turn's last check, which may already be over, so
    // it signals in any case.
    if (turnThread)
        SignalFromLoopThread();
    else
        Signal();
}

void QORMainLoop::SetWatchDeadline(std::uint64_t number, long long deadlineNs)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (Watch* watch = FindWatchLocked(number))
        watch->deadlineNs = deadlineNs;
}

int QORMainLoop::ServeWatches(long long now)
{
    // A watch's own call that turns the loop does not serve the watches again.
    if (servingWatches)
        return 0;
    std::lock_guard<std::mutex> serving(_serveMutex);
    servingWatches = true;
    int handled = 0;
    // Watches that come during the walk wait for the next turn.
    std::uint64_t limit = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        limit = _nextWatch;
    }
    // Each pass searches afresh, since the call may add or remove watches. Numbers ascend along
    // the list, so a watch is called at most once per walk: after 16 is served, the next pass
    // takes only 17 and up.
    for (std::uint64_t after = 0;;) {
        QORLoopWatch* due = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (Watch& watch : _watches) {
                if (watch.number <= after || watch.number >= limit)
                    continue;
                const bool late = watch.deadlineNs > 0 && watch.deadlineNs <= now;
                if (!watch.readable && !watch.poked && !late)
                    continue;
                // Cleared before the call, so that a poke or deadline set during it is kept for a
                // later turn.
                watch.readable = watch.poked = false;
                if (late)
                    watch.deadlineNs = 0;
                due = watch.watch;
                after = watch.number;
                break;
            }
        }
        if (!due)
            break;
        // Runs without the mutex, so the watch may itself call AddWatch or PokeWatch.
        handled += due->OnLoopReady();
    }
    servingWatches = false;
    return handled;
}

void QORMainLoop::CallAfterTurn(std::uint64_t number)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (Watch* watch = FindWatchLocked(number)) {
        watch->afterTurn = true;
        _turnEndsAsked.store(true, std::memory_order_relaxed);
    }
}

void QORMainLoop::ServeTurnEnds()
{
    if (servingWatches || !_turnEndsAsked.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> serving(_serveMutex);
    servingWatches = true;
    // Starts from the front each time; a watch that asks again from its own OnTurnEnd is called
    // again in this same walk.
    for (;;) {
        QORLoopWatch* due = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (Watch& watch : _watches) {
                if (!watch.afterTurn)
                    continue;
                watch.afterTurn = false;
                due = watch.watch;
                break;
            }
            // Reset under the mutex that CallAfterTurn holds to set it, so no request is lost
            // between the empty search and the reset.
            if (!due)
                _turnEndsAsked.store(false, std::memory_order_relaxed);
        }
        if (!due)
            break;
        due->OnTurnEnd();
    }
    servingWatches = false;
}

long long QORMainLoop::NextWatchDeadline()
{
    std::lock_guard<std::mutex> guard(mutex);
    long long next = 0;
    for (const Watch& watch : _watches) {
        // Zero means no deadline: from 0, 500 and 300 the result is 300.
        if (watch.deadlineNs > 0 && (next == 0 || watch.deadlineNs < next))
            next = watch.deadlineNs;
    }
    return next;
}

bool QORMainLoop::HasDueWatch(long long now)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (const Watch& watch : _watches) {
        if (watch.poked || (watch.deadlineNs > 0 && watch.deadlineNs <= now))
            return true;
    }
    return false;
}

void QORMainLoop::Drain()
{
    if (_timerReady) {
        AcknowledgeTimer();
        // A fired timer is no longer armed. Without this reset ArmEarlier would compare with the
        // past deadline and arm no later one.
        _armedDeadline = 0;
    }
    _timerReady = false;
}

void QORMainLoop::ArmEarlier(long long deadlineNs)
{
    if (deadlineNs <= 0)
        return;
    // With 500 armed, 700 changes nothing and 300 arms the timer anew.
    if (_armedDeadline == 0 || deadlineNs < _armedDeadline)
        SetDeadline(deadlineNs);
}

void QORMainLoop::SetDeadline(long long deadlineNs)
{
    if (deadlineNs == _armedDeadline)
        return;
    ArmTimer(deadlineNs);
    _armedDeadline = deadlineNs;
}
