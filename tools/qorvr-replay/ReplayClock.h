// The schedule that every replayed device follows: records in their recorded
// order across devices, each due at its offset from the moment the first
// host started a stream (scaled by the speed).
#pragma once

#include "ReplayPlan.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class ReplayClock {
public:
    using Clock = std::chrono::steady_clock;

    // speed 0: as fast as the hosts take them; loop: start again at the end.
    ReplayClock(const ReplayPlan& plan, double speed, bool loop) : _plan(plan), _speed(speed), _loop(loop) {}

    // A device that no host streams holds the others back this long at
    // most (its host may be about to start); then its records are passed
    // over until it streams.
    static constexpr std::chrono::milliseconds kStreamGrace{500};

    // Called by device's daemon when a record slot comes: waits at most
    // slice for that device's next record to be due, then returns it
    // (null when none is due yet).
    const ReplayRecord* NextFor(size_t device, std::chrono::milliseconds slice,
                                const std::function<bool(size_t)>& isStreaming);
    // The record NextFor gave is sent: the next one may go.
    void Sent();
    // Moves past records that no host takes now, so that the recording
    // ends when its hosts have gone; called now and then by the program.
    void PassOverIdle(const std::function<bool(size_t)>& isStreaming);
    // Every record was given (never with loop).
    bool Finished() const;

private:
    // The record at the cursor is due; the lock is held.
    bool IsDue(const ReplayRecord& record, Clock::time_point now) const;
    // Moves the cursor past records no host will take; the lock is held.
    void PassOverUnstreamed(const std::function<bool(size_t)>& isStreaming, Clock::time_point now);
    void Advance(Clock::time_point now);

    const ReplayPlan& _plan;
    const double _speed;
    const bool _loop;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    size_t _next = 0;
    bool _started = false;
    Clock::time_point _start;
    // When the cursor came to its record.
    Clock::time_point _cursorSince;
    // Devices whose records are passed over until they stream.
    std::vector<bool> _passedOver;
};
