// The process-wide state the main loop serves, and the descriptor that wakes it.

#include "QORMainLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

thread_local int deliveryDepth = 0;
thread_local bool turnThread = false;
thread_local bool servingWatches = false;

constexpr std::uint64_t eventTag = 1;
constexpr std::uint64_t timerTag = 2;
// Enough for many connections per wake-up; the rest stay readable for the next.
constexpr int maxReadyPerWait = 64;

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

QORMainLoop::QORMainLoop()
    : _epollFd(epoll_create1(EPOLL_CLOEXEC)), _eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      _timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), _timerReady(false),
      _armedDeadline(0)
{
    epoll_event event{};
    // Edge-triggered: every write is an edge, so the loop never has to read
    // the counter back (one system call less per wake-up); the counter
    // cannot fill up in the life of a process.
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = eventTag;
    epoll_ctl(_epollFd, EPOLL_CTL_ADD, _eventFd, &event);
    event.events = EPOLLIN;
    event.data.u64 = timerTag;
    epoll_ctl(_epollFd, EPOLL_CTL_ADD, _timerFd, &event);
}

long long QORMainLoop::Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void QORMainLoop::Signal()
{
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, which leaves it readable anyway.
    [[maybe_unused]] ssize_t written = ::write(_eventFd, &one, sizeof one);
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
}

int QORMainLoop::Wait(int timeoutMs)
{
    epoll_event events[maxReadyPerWait];
    int ready = 0;
    do {
        ready = epoll_wait(_epollFd, events, maxReadyPerWait, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    _timerReady = false;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == timerTag)
            _timerReady = true;
        else if (events[i].data.u64 != eventTag)
            NoteReadable(events[i].data.u64);
    }
    return ready > 0 ? 1 : 0;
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
    const std::uint64_t number = _nextWatch++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = number;
    if (epoll_ctl(_epollFd, EPOLL_CTL_ADD, fileDescriptor, &event) != 0)
        return 0;
    _watches.push_back({number, fileDescriptor, watch, 0, false, false});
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
            epoll_ctl(_epollFd, EPOLL_CTL_DEL, _watches[position].fileDescriptor, nullptr);
            _watches.erase(_watches.begin() + static_cast<std::ptrdiff_t>(position));
            break;
        }
    }
    // A call under way on the loop's thread ends before the owner goes on.
    if (!servingWatches) {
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
        handled += due->OnLoopReady();
    }
    servingWatches = false;
    return handled;
}

long long QORMainLoop::NextWatchDeadline()
{
    std::lock_guard<std::mutex> guard(mutex);
    long long next = 0;
    for (const Watch& watch : _watches) {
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
    std::uint64_t count = 0;
    if (_timerReady) {
        [[maybe_unused]] ssize_t got = ::read(_timerFd, &count, sizeof count);
        _armedDeadline = 0;
    }
    _timerReady = false;
}

void QORMainLoop::ArmEarlier(long long deadlineNs)
{
    if (deadlineNs <= 0)
        return;
    if (_armedDeadline == 0 || deadlineNs < _armedDeadline)
        SetDeadline(deadlineNs);
}

void QORMainLoop::SetDeadline(long long deadlineNs)
{
    if (deadlineNs == _armedDeadline)
        return;
    itimerspec spec{};
    if (deadlineNs > 0) {
        spec.it_value.tv_sec = deadlineNs / 1000000000LL;
        spec.it_value.tv_nsec = deadlineNs % 1000000000LL;
    }
    timerfd_settime(_timerFd, deadlineNs > 0 ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
    _armedDeadline = deadlineNs;
}
