// The main loop's wake-up and deadline on Windows: WSAPoll over a wake-up
// socket pair and the watched sockets, a thread-pool timer for the deadline.

#include "QORMainLoop.h"

#include "QORSocketCalls.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

struct QORMainLoop::Platform {
    QORWakeSocket wake;
    PTP_TIMER timer = nullptr;
    // The deadline the timer stands for (0: none), and whether it has passed
    // since the last Wait; shared with the timer's callback.
    std::atomic<long long> deadlineNs{0};
    std::atomic<bool> timerFired{false};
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
    return _platform->wake.readFd;
}

void QORMainLoop::Signal()
{
    QORWake(_platform->wake);
}

int QORMainLoop::Wait(int timeoutMs)
{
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
    if (!OnTurnThread())
        Signal();
    return true;
}

void QORMainLoop::RemoveFromWaitSet(int)
{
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
