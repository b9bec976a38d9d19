// The raw baseline's pacing wait on Linux: clock_nanosleep on the monotonic
// clock, to the absolute time, so the pace does not drift.

#include "PacingTimer.h"

#include <cerrno>
#include <ctime>

namespace qorvrbench {

PacingTimer::PacingTimer() = default;
PacingTimer::~PacingTimer() = default;

void PacingTimer::SleepUntil(long long dueMicroseconds)
{
    timespec at{static_cast<time_t>(dueMicroseconds / 1000000), static_cast<long>(dueMicroseconds % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace qorvrbench
