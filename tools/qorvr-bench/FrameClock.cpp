// A render loop's frame pace, for the bench's host and its raw reader alike.

#include "FrameClock.h"

#include "BenchStats.h"

#include <chrono>
#include <thread>

namespace qorvrbench {

void FrameClock::SleepToNextFrame(int frameHz)
{
    const long long frameUs = 1000000 / frameHz;
    const long long now = MonotonicMicroseconds();
    _nextUs = _nextUs == 0 ? now + frameUs : _nextUs + frameUs;
    if (_nextUs <= now)
        _nextUs = now + frameUs;
    std::this_thread::sleep_for(std::chrono::microseconds(_nextUs - now));
}

} // namespace qorvrbench
