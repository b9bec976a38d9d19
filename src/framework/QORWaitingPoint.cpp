// A point where threads wait until another broadcasts.

#include "QORWaitingPoint.h"

#include <chrono>

// Blocks callers on a condition variable until a flag is set. The flag changes only under the
// mutex and stays set until Reset, so a broadcast that comes before the wait is not lost.
int QORWaitingPoint::Wait(int milliseconds)
{
    std::unique_lock<std::mutex> lock(_mutex);
    auto broadcast = [this] { return _broadcast; };
    if (milliseconds < 0) {
        _condition.wait(lock, broadcast);
        return 0;
    }
    // One fixed deadline keeps spurious wake-ups from lengthening the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return _condition.wait_until(lock, deadline, broadcast) ? 0 : 1;
}

void QORWaitingPoint::Broadcast()
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _broadcast = true;
    }
    _condition.notify_all();
}

void QORWaitingPoint::Reset()
{
    std::lock_guard<std::mutex> guard(_mutex);
    _broadcast = false;
}
