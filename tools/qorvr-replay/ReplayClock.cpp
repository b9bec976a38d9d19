// The replay's schedule across devices.
#include "ReplayClock.h"

// Plays one ordered list of records for several devices through a single cursor, _next, guarded by
// _lock. A device's caller waits in NextFor until the cursor's record is its own and due, sends
// it, then calls Sent, which moves the cursor and wakes the others. Without that call the cursor
// stays put. Offsets are divided by the speed: 10 s at speed 2 is due 5 s after _start, and a
// speed of 0 or less makes each record due at once.
bool ReplayClock::IsDue(const ReplayRecord& record, Clock::time_point now) const
{
    if (_speed <= 0.0)
        return true;
    const auto offset = std::chrono::duration<double>(record.offset / _speed);
    return now >= _start + std::chrono::duration_cast<Clock::duration>(offset);
}

// Call with _lock held. When looping, _start moves as well; otherwise the offsets of the second
// round would already lie in the past and be due together.
void ReplayClock::Advance(Clock::time_point now)
{
    ++_next;
    _cursorSince = now;
    if (_next == _plan.records.size() && _loop && !_plan.records.empty()) {
        _next = 0;
        _start = now;
    }
}

void ReplayClock::PassOverUnstreamed(const std::function<bool(size_t)>& isStreaming, Clock::time_point now)
{
    _passedOver.resize(_plan.devices.size(), false);
    while (_next < _plan.records.size()) {
        const size_t device = _plan.records[_next].device;
        if (isStreaming(device)) {
            _passedOver[device] = false;
            return;
        }
        // The first record of a silent device is held for kStreamGrace from the moment the cursor
        // reached it. Its later records are skipped without waiting, until the device streams
        // again and the flag is cleared.
        if (!_passedOver[device] && now < _cursorSince + kStreamGrace)
            return;
        _passedOver[device] = true;
        Advance(now);
    }
}

const ReplayRecord* ReplayClock::NextFor(size_t device, std::chrono::milliseconds slice,
                                         const std::function<bool(size_t)>& isStreaming)
{
    // isStreaming is called with this lock held, so it must not call back into the clock: the
    // mutex is not recursive.
    std::unique_lock<std::mutex> guard(_lock);
    if (!_started) {
        _started = true;
        _start = Clock::now();
        _cursorSince = _start;
    }
    const Clock::time_point until = Clock::now() + slice;
    for (;;) {
        const Clock::time_point now = Clock::now();
        PassOverUnstreamed(isStreaming, now);
        if (_next >= _plan.records.size())
            return nullptr;
        // Read anew on each pass, because the cursor may have moved during the wait.
        const ReplayRecord& record = _plan.records[_next];
        if (record.device == device && IsDue(record, now))
            return &record;
        if (now >= until)
            return nullptr;
        // Sleeps to the end of the slice at most, or less when the grace or the record's due time
        // ends sooner. For another device's record, Sent wakes it.
        Clock::time_point wake = until;
        if (!isStreaming(record.device)) {
            wake = std::min(until, _cursorSince + kStreamGrace);
        } else if (record.device == device && _speed > 0.0) {
            const auto offset = std::chrono::duration<double>(record.offset / _speed);
            wake = std::min(until, _start + std::chrono::duration_cast<Clock::duration>(offset));
        }
        _changed.wait_until(guard, wake);
    }
}

void ReplayClock::Sent()
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        Advance(Clock::now());
    }
    // Wakes all waiters, since the next record may belong to any device, and does so after the
    // lock is released.
    _changed.notify_all();
}

void ReplayClock::PassOverIdle(const std::function<bool(size_t)>& isStreaming)
{
    {
        std::lock_guard<std::mutex> guard(_lock);
        // Before the first NextFor there is no _cursorSince to measure the grace from.
        if (_started)
            PassOverUnstreamed(isStreaming, Clock::now());
    }
    _changed.notify_all();
}

bool ReplayClock::Finished() const
{
    std::lock_guard<std::mutex> guard(_lock);
    return !_loop && _started && _next >= _plan.records.size();
}
