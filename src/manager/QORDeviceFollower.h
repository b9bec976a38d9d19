#pragma once

// The automatic following of the device manager: a timer on the main loop
// that, once per period, applies the result of the last listing round and
// starts the next one on a thread of its own.

#include "QORThreads.h"
#include "QORWindow.h"

#include <atomic>

class QORDeviceManager;

// Made and destroyed on the main thread (its timer ticks on that thread's
// loop). The round's slow half (the broker's list, the new daemons' kind
// listings) runs on the worker thread, so the main loop never waits for a
// peer; the quick half (the boxes added and removed, the notifications)
// runs on the main thread at the next tick.
class QORDeviceFollower : public QORWindow {
public:
    QORDeviceFollower(QORDeviceManager* manager, int periodMs);
    // Kills the timer and waits for a round under way (then discarded).
    ~QORDeviceFollower() override;

    int GetPeriodMs() const { return _periodMs; }
    // Kills the timer: no round starts any more. For a follower whose own
    // tick is under way (a change callback stopped the following); it is
    // destroyed later.
    void Retire();
    void OnTimer(unsigned long id) override;

private:
    static int RunRound(void* follower);

    QORDeviceManager* _manager;
    int _periodMs;
    QORThreads _worker;
    std::atomic<int> _roundReady{0};
    bool _roundRunning = false;
    bool _retired = false;
};
