// The monotonic clock and sleeping on Windows: QueryPerformanceCounter and Sleep.

#include "QORUtilities.h"

#include <windows.h>

namespace {

// Ticks of the performance counter since boot, in the unit given per second.
long long CounterNow(long long unitsPerSecond)
{
    static const long long ticksPerSecond = [] {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart;
    }();
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    long long seconds = ticks.QuadPart / ticksPerSecond;
    long long rest = ticks.QuadPart % ticksPerSecond;
    return seconds * unitsPerSecond + rest * unitsPerSecond / ticksPerSecond;
}

} // namespace

void QORGetCurrentTime(QORTimeValue* now)
{
    if (!now)
        return;
    long long micros = CounterNow(1000000);
    now->seconds = static_cast<int>(micros / 1000000);
    now->subSeconds = static_cast<int>(micros % 1000000);
}

long long QORGetCurrentMilliseconds()
{
    return CounterNow(1000);
}

void QORSleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Sleep may wake a tick early: sleep again for what is left.
    long long deadline = CounterNow(1000) + milliseconds;
    for (long long left = milliseconds; left > 0; left = deadline - CounterNow(1000))
        Sleep(static_cast<DWORD>(left));
}
