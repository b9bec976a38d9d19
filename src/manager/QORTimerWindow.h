#pragma once

#include "QORWindow.h"

class QORDeviceIdleDispatcher;

// The hidden window whose timer defers the idle dispatcher's wake-up to the
// main loop: the loop serves its timer ticks on the thread that built it.
class QORTimerWindow : public QORWindow {
public:
    // Creates the window, titled "CwndTimerWindow", on the calling thread.
    explicit QORTimerWindow(QORDeviceIdleDispatcher* dispatcher);
    ~QORTimerWindow() override;

    // One tick: the timer is killed, then the dispatcher's wake-up runs.
    void OnTimer(unsigned long id) override;

private:
    QORDeviceIdleDispatcher* _idleDispatcher;
};
