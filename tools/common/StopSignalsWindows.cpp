// The programs' stop requests on Windows: Ctrl+C, Ctrl+Break and the console
// window's close, through a console control handler.
#include "StopSignals.h"

#include "QORPollSockets.h"

#include <windows.h>

#include <atomic>

namespace qorvrprogram {

namespace {

// The handler runs on a thread of its own that Windows starts: it only
// counts the request and wakes whoever polls.
std::atomic<int> pendingStops{0};
std::atomic<int> wakeFd{-1};
// Set once the program's StopSignals is gone, so a close waits no longer.
HANDLE finished = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    pendingStops.fetch_add(1);
    int fd = wakeFd.load();
    if (fd >= 0)
        QORSignalWakeUp(fd);
    // Windows ends the process when the handler of a close returns: leave
    // the program its few seconds to finish cleanly first.
    if (event == CTRL_CLOSE_EVENT && finished)
        ::WaitForSingleObject(finished, 4000);
    return TRUE;
}

} // namespace

StopSignals::StopSignals()
{
    _fd = QOROpenWakeUp();
    _interruptFd = QOROpenWakeUp();
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wakeFd.store(_fd);
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        QORCloseWakeUp(_fd);
        _fd = -1;
    }
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    wakeFd.store(-1);
    if (finished)
        ::SetEvent(finished);
    QORCloseWakeUp(_fd);
    QORCloseWakeUp(_interruptFd);
}

bool StopSignals::IsOpen() const
{
    return _fd >= 0 && _interruptFd >= 0;
}

int StopSignals::Fd() const
{
    return _fd;
}

bool StopSignals::Take()
{
    // Requests that came together are one, as signals are on Linux.
    QORDrainWakeUp(_fd);
    return pendingStops.exchange(0) > 0;
}

bool StopSignals::Wait(int timeoutMs)
{
    QORPollEntry entries[2] = {{_fd, kQORPollIn, 0}, {_interruptFd, kQORPollIn, 0}};
    for (;;) {
        if (Take())
            return true;
        int ready = QORPollSockets(entries, 2, timeoutMs);
        // The time-out, an Interrupt, or a poll that cannot go on.
        if (ready <= 0 || entries[1].revents)
            return false;
    }
}

void StopSignals::Interrupt()
{
    QORSignalWakeUp(_interruptFd);
}

void StopSignals::LeaveToSystem(bool on)
{
    // Without the handler, Ctrl+C ends the process as it does any program.
    ::SetConsoleCtrlHandler(OnConsoleControl, on ? FALSE : TRUE);
}

void IgnoreBrokenPipe() {}

} // namespace qorvrprogram
