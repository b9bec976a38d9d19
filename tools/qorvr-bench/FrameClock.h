#pragma once

namespace qorvrbench {

// A render loop's frames: after each frame's work, a sleep until the next
// frame is due. A late frame does not catch up with a burst of frames.
class FrameClock {
public:
    void SleepToNextFrame(int frameHz);

private:
    long long _nextUs = 0;
};

} // namespace qorvrbench
