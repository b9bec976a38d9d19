// The monotonic clock and sleeping on Linux: CLOCK_MONOTONIC and nanosleep.

#include "QORUtilities.h"

#include <cerrno>
#include <ctime>

// Reads CLOCK_MONOTONIC, which setting the system time does not move, and sleeps with nanosleep.
// Only differences between readings mean anything.
void QORGetCurrentTime(QORTimeValue* now)
{
    if (!now)
        return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    now->seconds = static_cast<int>(ts.tv_sec);
    now->subSeconds = static_cast<int>(ts.tv_nsec / 1000);
}

long long QORGetCurrentMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void QORSleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec remaining{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the unslept time back into remaining, so the next turn
    // sleeps only the rest.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
