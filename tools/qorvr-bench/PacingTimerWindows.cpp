// The raw baseline's pacing wait on Windows: a waitable timer set for the
// time left. A high-resolution one (Windows 10 1803 and later) wakes within
// a fraction of a millisecond; the plain one, the fallback where the system
// lacks it (Wine), within the system's timer tick.

#include "PacingTimer.h"

#include "BenchStats.h"

#include <windows.h>

namespace qorvrbench {

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which the cross compiler's headers
// do not name yet.
constexpr DWORD kHighResolutionTimer = 0x00000002;

} // namespace

PacingTimer::PacingTimer()
{
    _timer = ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (!_timer)
        _timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

PacingTimer::~PacingTimer()
{
    if (_timer)
        ::CloseHandle(_timer);
}

void PacingTimer::SleepUntil(long long dueMicroseconds)
{
    long long left = dueMicroseconds - MonotonicMicroseconds();
    if (left <= 0)
        return;
    // A negative due time is relative, in units of 100 ns.
    LARGE_INTEGER relative{};
    relative.QuadPart = -left * 10;
    if (_timer && ::SetWaitableTimer(_timer, &relative, 0, nullptr, nullptr, FALSE)) {
        ::WaitForSingleObject(_timer, INFINITE);
        return;
    }
    ::Sleep(static_cast<DWORD>((left + 999) / 1000));
}

} // namespace qorvrbench
