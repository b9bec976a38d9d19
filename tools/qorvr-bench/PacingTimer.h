#pragma once

namespace qorvrbench {

// Sleeps until a time of the bench's monotonic clock (MonotonicMicroseconds),
// for the raw baseline's paced writer. Linux: clock_nanosleep to the
// absolute time (PacingTimerLinux.cpp). Windows: a high-resolution waitable
// timer, a plain one where the system has none, as Wine may
// (PacingTimerWindows.cpp). One per thread that paces.
class PacingTimer {
public:
    PacingTimer();
    ~PacingTimer();
    PacingTimer(const PacingTimer&) = delete;
    PacingTimer& operator=(const PacingTimer&) = delete;

    void SleepUntil(long long dueMicroseconds);

private:
    // Windows: the waitable timer.
    void* _timer = nullptr;
};

} // namespace qorvrbench
