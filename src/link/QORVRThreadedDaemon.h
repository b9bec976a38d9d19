#pragma once

#include "QORExport.h"
#include "QORVRDaemon.h"

#include <chrono>
#include <condition_variable>
#include <memory>

class QORMutex;
class QORThreads;

// A daemon served from inside a running program: Start runs MainLoop on a
// thread named "Loop", Stop ends it from the program's thread and undeclares
// the daemon. BeginEvents sends the records of a stream no faster than the
// maximum frequency (QORVRPacing), calling the concrete daemon's SendEvent
// once per record; Stop ends a stream with the end marker.
//
// A concrete daemon provides EnumerateEvents and SendEvent (write one record
// on GetClientSocket(), read the host's answer, return 1 on "OK"), and may
// provide IsDeviceHere, StopEvents and a maximum frequency. It calls Stop in
// its own destructor: the loop calls its SendEvent, which is gone once this
// class's destructor runs.
class QORVR_EXPORT QORVRThreadedDaemon : public QORVRDaemon {
public:
    QORVRThreadedDaemon();
    // Stops a daemon that still runs (see above), then releases the lock.
    ~QORVRThreadedDaemon() override;

    // 1 when the loop runs (or already ran and was not stopped), 0 when it
    // could not start: the device is absent (IsDeviceHere() == -1) or the
    // thread could not be made.
    int Start();
    // Ends the loop (a stream in progress gets the end marker), waits for the
    // thread, undeclares the daemon and releases the sockets. Returns 1.
    int Stop();
    // The thread function: runs the daemon's MainLoop.
    static int LoopMeth(void* daemon);

    void BeginLoop() override;
    int ContinueLoop() override;
    void EndLoop() override;
    void BeginEvents() override;

    // One record of a stream: 1 to go on, anything else ends the stream.
    virtual int SendEvent() = 0;
    // Clean-up after a stream; nothing here.
    virtual void StopEvents();
    // -1 when the device is absent (Start then fails); 1 here.
    virtual int IsDeviceHere();
    // Traces "Daemon <name> not launched".
    virtual void Error();

protected:
    int IsStopRequested() override;

private:
    enum LoopState { kStopRequested = 0, kRunning = 1, kEnded = 2 };

    // Waits at most that long for the loop to end; true when it has.
    bool WaitForLoopEnd(std::chrono::milliseconds wait);
    void WakeLoop();
    // dueMicroseconds: of std::chrono::steady_clock.
    void SleepUntilNextRecord(long long dueMicroseconds);
    // Writes the end marker and reads the host's answer when a stop is
    // under way; true then.
    bool EndStreamIfStopping();
    bool StreamIsAlive();

    std::unique_ptr<QORThreads> _thread;
    // Guarded by the lock, as are the two flags below.
    int _loopState = kStopRequested;
    std::unique_ptr<QORMutex> _lock;
    // Set by Stop, cleared by Start: a stop that comes before the loop began
    // stays requested when BeginLoop runs.
    int _stopPending = 0;
    // Set when MainLoop has returned, whichever way it ended.
    int _loopOver = 0;
    // Wakes a paced stream's sleep when a stop comes, and Stop when the loop ends.
    std::condition_variable_any _wake;
};
