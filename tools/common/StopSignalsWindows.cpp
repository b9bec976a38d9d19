// The programs' stop requests on Windows: Ctrl+C, Ctrl+Break and the console
// window's close, through a console control handler; and the named event
// "Local\qorvr-stop-<pid>", which another program of the same user sets to
// stop this one where no console is shared (as kill does on Linux).
#include "StopSignals.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace qorvrprogram {

namespace {

// The handler runs on a thread of its own that Windows starts: it only
// counts the request and wakes whoever polls.
std::atomic<int> pendingStops{0};
std::atomic<const QORWakeUp*> requests{nullptr};
// Set once the program's StopSignals is gone, so a close waits no longer.
HANDLE finished = nullptr;

void NoteStopRequest()
{
    pendingStops.fetch_add(1);
    if (const QORWakeUp* wake = requests.load())
        wake->Wake();
}

BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    NoteStopRequest();
    // Windows ends the process when the handler of a close returns: leave
    // the program its few seconds to finish cleanly first.
    if (event == CTRL_CLOSE_EVENT && finished)
        ::WaitForSingleObject(finished, 4000);
    return TRUE;
}

// The named event's watcher: a request each time it is set, until quit is.
HANDLE stopEvent = nullptr;
HANDLE quitEvent = nullptr;
std::thread watcher;

void WatchStopEvent()
{
    HANDLE both[2] = {stopEvent, quitEvent};
    while (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0)
        NoteStopRequest();
}

void StartStopEventWatcher()
{
    const std::wstring name = L"Local\\qorvr-stop-" + std::to_wstring(::GetCurrentProcessId());
    stopEvent = ::CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    quitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent && quitEvent)
        watcher = std::thread(WatchStopEvent);
}

void StopStopEventWatcher()
{
    if (watcher.joinable()) {
        ::SetEvent(quitEvent);
        watcher.join();
    }
    for (HANDLE* event : {&stopEvent, &quitEvent}) {
        if (*event)
            ::CloseHandle(*event);
        *event = nullptr;
    }
}

} // namespace

StopSignals::StopSignals()
{
    _requests = std::make_unique<QORWakeUp>();
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    requests.store(_requests.get());
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE))
        _requests.reset();
    StartStopEventWatcher();
}

StopSignals::~StopSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    StopStopEventWatcher();
    requests.store(nullptr);
    if (finished)
        ::SetEvent(finished);
}

bool StopSignals::IsOpen() const
{
    return _requests && _requests->IsOpen() && _interrupt.IsOpen();
}

int StopSignals::Fd() const
{
    return _requests ? _requests->Fd() : -1;
}

bool StopSignals::Take()
{
    // Requests that came together are one, as signals are on Linux.
    if (_requests)
        _requests->Clear();
    return pendingStops.exchange(0) > 0;
}

void StopSignals::LeaveToSystem(bool on)
{
    // Without the handler, Ctrl+C ends the process as it does any program.
    ::SetConsoleCtrlHandler(OnConsoleControl, on ? FALSE : TRUE);
}

void IgnoreBrokenPipe() {}

} // namespace qorvrprogram
