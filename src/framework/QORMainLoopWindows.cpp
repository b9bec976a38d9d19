// The main loop's wake-up and deadline on Windows: WSAPoll over a wake-up
// socket pair and the watched sockets, a thread-pool timer for the deadline,
// and, once a host has asked for the wake descriptor, a thread that makes it
// readable for the watched sockets while the loop is not waiting on them.

#include "QORMainLoop.h"

#include "QORSocketCalls.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// On Linux the wake descriptor is the epoll set, readable for the watched
// sockets too; a wake-up socket is not. So a host that polls it itself and
// then turns the loop without waiting would hear of a stream's bytes only
// with the next other wake-up. This thread polls the watched sockets while
// the loop does not (outside its Wait and its turn), and on readiness makes
// the wake-up socket readable once, then pauses until the loop has turned:
// it never spins on a socket the loop has yet to read, and never reads one.
class WatchedSocketsWaker {
public:
    explicit WatchedSocketsWaker(const QORWakeSocket& wake) : _wake(wake) {}

    // Any thread; the first call starts the thread.
    void Start(bool loopBusy);
    // Joins the thread; the next Start starts it again.
    void Stop();
    // The loop's wait set, kept here too for the thread's poll. With the
    // loop's mutex held. Once Remove returns, the thread no longer polls fd.
    void Add(int fd);
    void Remove(int fd);
    // The loop enters its Wait; its (outermost) turn has ended.
    void LoopWaits();
    void LoopRan();

private:
    void Run();
    // With _mutex held: until the thread may poll, or should stop.
    void WaitUntilFree(std::unique_lock<std::mutex>& lock);
    std::vector<QORPollEntry> PollSetLocked() const;
    // With _mutex held, after a poll: wakes the loop's socket when a socket
    // it still watches was ready and the loop is neither waiting nor woken.
    void WakeForReadyLocked(const std::vector<QORPollEntry>& entries, int ready, bool failed);
    bool WatchedLocked(int fd) const;
    void InterruptPollLocked();

    const QORWakeSocket& _wake;
    QORWakeSocket _control; // interrupts the thread's poll
    std::mutex _lifeMutex;  // Start against Stop
    std::mutex _mutex;      // everything below
    std::condition_variable _changed;
    std::atomic<bool> _running{false};
    std::thread _thread;
    std::vector<int> _sockets;
    unsigned long long _setVersion = 0;
    unsigned long long _polledVersion = 0;
    bool _polling = false;
    bool _loopBusy = false;
    bool _woken = false;
    bool _stopping = false;
};

void WatchedSocketsWaker::Start(bool loopBusy)
{
    if (_running.load())
        return;
    std::lock_guard<std::mutex> life(_lifeMutex);
    if (_running.load())
        return;
    if (_control.readFd < 0 && QOROpenWakeSocket(&_control) != 0)
        return;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _loopBusy = loopBusy;
        _woken = _stopping = false;
    }
    _thread = std::thread([this] { Run(); });
    _running.store(true);
}

void WatchedSocketsWaker::Stop()
{
    std::lock_guard<std::mutex> life(_lifeMutex);
    if (!_running.load())
        return;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _stopping = true;
        InterruptPollLocked();
        _changed.notify_all();
    }
    _thread.join();
    _running.store(false);
}

void WatchedSocketsWaker::Add(int fd)
{
    std::lock_guard<std::mutex> guard(_mutex);
    _sockets.push_back(fd);
    ++_setVersion;
    InterruptPollLocked();
}

void WatchedSocketsWaker::Remove(int fd)
{
    std::unique_lock<std::mutex> lock(_mutex);
    const auto found = std::find(_sockets.begin(), _sockets.end(), fd);
    if (found == _sockets.end())
        return;
    _sockets.erase(found);
    ++_setVersion;
    InterruptPollLocked();
    // Its owner closes it next, and Windows may give its number to a new
    // socket at once.
    _changed.wait(lock, [this] { return !_polling || _polledVersion == _setVersion; });
}

void WatchedSocketsWaker::LoopWaits()
{
    if (!_running.load())
        return;
    std::lock_guard<std::mutex> guard(_mutex);
    _loopBusy = true;
}

void WatchedSocketsWaker::LoopRan()
{
    if (!_running.load())
        return;
    std::lock_guard<std::mutex> guard(_mutex);
    _loopBusy = _woken = false;
    _changed.notify_all();
}

void WatchedSocketsWaker::InterruptPollLocked()
{
    if (_polling)
        QORWake(_control);
}

void WatchedSocketsWaker::WaitUntilFree(std::unique_lock<std::mutex>& lock)
{
    _changed.wait(lock, [this] { return _stopping || (!_loopBusy && !_woken); });
}

std::vector<QORPollEntry> WatchedSocketsWaker::PollSetLocked() const
{
    std::vector<QORPollEntry> entries;
    entries.reserve(_sockets.size() + 1);
    entries.push_back({_control.readFd, POLLIN, 0});
    for (int fd : _sockets)
        entries.push_back({fd, POLLIN, 0});
    return entries;
}

bool WatchedSocketsWaker::WatchedLocked(int fd) const
{
    return std::find(_sockets.begin(), _sockets.end(), fd) != _sockets.end();
}

void WatchedSocketsWaker::WakeForReadyLocked(const std::vector<QORPollEntry>& entries, int ready, bool failed)
{
    if (_stopping || _loopBusy || _woken)
        return;
    // A failed poll wakes the loop too, whose own Wait meets the same
    // sockets; the pause that follows keeps it from spinning.
    bool wake = failed;
    for (size_t i = 1; !wake && ready > 0 && i < entries.size(); ++i)
        wake = entries[i].revents != 0 && WatchedLocked(entries[i].fd);
    if (!wake)
        return;
    _woken = true;
    QORWake(_wake);
}

void WatchedSocketsWaker::Run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        WaitUntilFree(lock);
        if (_stopping)
            return;
        std::vector<QORPollEntry> entries = PollSetLocked();
        _polling = true;
        _polledVersion = _setVersion;
        lock.unlock();
        const int ready = QORPollSockets(entries.data(), static_cast<int>(entries.size()), -1);
        // Read before the lock, which may overwrite the thread's last error.
        const bool failed = ready < 0 && QORSocketError() != EINTR;
        lock.lock();
        _polling = false;
        _changed.notify_all();
        if (entries[0].revents != 0)
            QORClearWake(_control);
        WakeForReadyLocked(entries, ready, failed);
    }
}

} // namespace

struct QORMainLoop::Platform {
    QORWakeSocket wake;
    PTP_TIMER timer = nullptr;
    // The deadline the timer stands for (0: none), and whether it has passed
    // since the last Wait; shared with the timer's callback.
    std::atomic<long long> deadlineNs{0};
    std::atomic<bool> timerFired{false};
    WatchedSocketsWaker waker{wake};
};

namespace {

long long TicksPerSecond()
{
    static const long long frequency = [] {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return frequency;
}

// The timer in 100 ns units from now, negative as SetThreadpoolTimer takes
// a relative time; at least one unit, so that it always fires.
FILETIME RelativeDueTime(long long delayNs)
{
    const long long units = delayNs > 100 ? delayNs / 100 : 1;
    ULARGE_INTEGER due{};
    due.QuadPart = static_cast<ULONGLONG>(-units);
    FILETIME time{};
    time.dwLowDateTime = due.LowPart;
    time.dwHighDateTime = due.HighPart;
    return time;
}

void StartTimer(PTP_TIMER timer, long long delayNs)
{
    FILETIME due = RelativeDueTime(delayNs);
    SetThreadpoolTimer(timer, &due, 0, 0);
}

} // namespace

QORMainLoop::Platform* QORMainLoop::OpenPlatform()
{
    auto* platform = new Platform;
    QOROpenWakeSocket(&platform->wake);
    // Wakes the loop once the deadline has passed by the loop's clock: a
    // timer that fires a little early (the system's tick is coarser) is set
    // again for the rest, so the loop never wakes to a deadline still to come.
    // A deadline the loop set meanwhile wins over the one set here.
    auto onTimer = [](PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER timer) {
        auto* fired = static_cast<Platform*>(context);
        for (;;) {
            const long long deadline = fired->deadlineNs.load();
            if (deadline == 0)
                return;
            const long long left = deadline - Now();
            if (left <= 0)
                break;
            StartTimer(timer, left);
            if (fired->deadlineNs.load() == deadline)
                return;
        }
        fired->timerFired.store(true);
        QORWake(fired->wake);
    };
    platform->timer = CreateThreadpoolTimer(onTimer, platform, nullptr);
    return platform;
}

long long QORMainLoop::Now()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const long long frequency = TicksPerSecond();
    return now.QuadPart / frequency * 1000000000LL + now.QuadPart % frequency * 1000000000LL / frequency;
}

int QORMainLoop::GetWakeFd() const
{
    // A host that asks for it polls it itself.
    _platform->waker.Start(inTurn.load());
    return _platform->wake.readFd;
}

void QORMainLoop::StopWakeWatch()
{
    _platform->waker.Stop();
}

void QORMainLoop::TurnEnded()
{
    _platform->waker.LoopRan();
}

void QORMainLoop::Signal()
{
    QORWake(_platform->wake);
}

int QORMainLoop::Wait(int timeoutMs)
{
    _platform->waker.LoopWaits();
    std::vector<QORPollEntry> entries;
    std::vector<std::uint64_t> numbers;
    {
        std::lock_guard<std::mutex> guard(mutex);
        entries.reserve(_watches.size() + 1);
        numbers.reserve(_watches.size());
        entries.push_back({_platform->wake.readFd, POLLIN, 0});
        for (const Watch& watch : _watches) {
            entries.push_back({watch.fileDescriptor, POLLIN, 0});
            numbers.push_back(watch.number);
        }
    }
    int ready = 0;
    do {
        ready = QORPollSockets(entries.data(), static_cast<int>(entries.size()), timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && QORSocketError() == EINTR);
    if (ready > 0 && entries[0].revents != 0)
        QORClearWake(_platform->wake);
    _timerReady = _platform->timerFired.exchange(false);
    for (size_t i = 0; ready > 0 && i < numbers.size(); ++i) {
        if (entries[i + 1].revents != 0)
            NoteReadable(numbers[i]);
    }
    return ready > 0 || _timerReady ? 1 : 0;
}

bool QORMainLoop::AddToWaitSet(int fileDescriptor, std::uint64_t)
{
    // Wait polls the watches it finds as it starts: one already asleep
    // starts again to take this one in.
    if (fileDescriptor < 0)
        return false;
    _platform->waker.Add(fileDescriptor);
    if (!OnTurnThread())
        Signal();
    return true;
}

void QORMainLoop::RemoveFromWaitSet(int fileDescriptor)
{
    _platform->waker.Remove(fileDescriptor);
}

void QORMainLoop::ArmTimer(long long deadlineNs)
{
    _platform->deadlineNs.store(deadlineNs);
    if (!_platform->timer)
        return;
    if (deadlineNs <= 0) {
        SetThreadpoolTimer(_platform->timer, nullptr, 0, 0);
        return;
    }
    StartTimer(_platform->timer, deadlineNs - Now());
}

void QORMainLoop::AcknowledgeTimer()
{
}
