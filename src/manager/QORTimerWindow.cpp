// The hidden window whose timer defers the idle dispatcher's wake-up.

#include "QORTimerWindow.h"

#include "QORDeviceIdleDispatcher.h"

QORTimerWindow::QORTimerWindow(QORDeviceIdleDispatcher* dispatcher) : _idleDispatcher(dispatcher)
{
    // A window that could not be made has no handle: setting its timer then
    // fails, and the dispatcher raises its idle event at once.
    CreateEx("CwndTimerWindow");
}

QORTimerWindow::~QORTimerWindow()
{
    _idleDispatcher = nullptr;
}

void QORTimerWindow::OnTimer(unsigned long id)
{
    // Killed before the wake-up runs, so that a loop nested in an idle
    // callback (a modal dialog) cannot tick it again; nothing of this window
    // is touched after the wake-up.
    QORDeviceIdleDispatcher* dispatcher = _idleDispatcher;
    if (id != 0)
        KillTimer(id);
    QORDeviceIdleDispatcher::TimeOutCB(dispatcher);
}
