#pragma once

#include "QORWaitSockets.h"

#include <memory>

namespace qorvrprogram {

// The requests to stop a program. Linux: SIGINT and SIGTERM, blocked in every
// thread and read from a signalfd, so no system call of the program is
// interrupted (StopSignalsLinux.cpp). Windows: Ctrl+C, Ctrl+Break and the
// console window's close, through a console control handler
// (StopSignalsWindows.cpp). One per program, made in main before any thread
// starts (the threads inherit the blocked signals).
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the stop requests cannot be taken over (the program should
    // not run then).
    bool IsOpen() const;
    // Readable with QORWaitForSockets while a stop request waits to be taken.
    int Fd() const;
    // Takes the stop request waiting, without blocking: true when there was one.
    bool Take();
    // Waits at most timeoutMs (negative: for ever) for a stop request and takes
    // it: true when one came, false after the time-out or an Interrupt.
    bool Wait(int timeoutMs);
    // Ends a Wait on another thread (now, or the next one to start).
    void Interrupt();
    // While on, a stop request in the calling thread ends the program at once,
    // as without a StopSignals (a prompt waiting on the terminal).
    void LeaveToSystem(bool on);

private:
    // Linux: the signalfd.
    int _fd = -1;
    // Windows: woken by the console control handler.
    std::unique_ptr<QORWakeUp> _requests;
    QORWakeUp _interrupt;
};

// A reader that went away (| head) gives a write error, it does not kill the
// program (SIGPIPE ignored; Windows has none).
void IgnoreBrokenPipe();

} // namespace qorvrprogram
