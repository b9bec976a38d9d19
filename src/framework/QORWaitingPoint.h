#pragma once

#include "QORExport.h"

#include <condition_variable>
#include <mutex>

// A point threads wait at until another thread broadcasts. A Broadcast is
// remembered until Reset, so a Wait that starts after it returns at once.
class QORVR_EXPORT QORWaitingPoint {
public:
    // The two ints are kept for the call form and have no effect.
    QORWaitingPoint(int = 0, int = -1) {}
    QORWaitingPoint(const QORWaitingPoint&) = delete;
    QORWaitingPoint& operator=(const QORWaitingPoint&) = delete;

    // 0 once broadcast; 1 when the time ran out first. A negative time waits
    // without limit, 0 only looks.
    int Wait(int milliseconds = -1);
    void Broadcast();
    void Reset();

private:
    std::mutex _mutex;
    std::condition_variable _condition;
    bool _broadcast = false;
};
