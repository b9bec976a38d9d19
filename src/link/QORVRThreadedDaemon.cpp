// A daemon served on a thread of a running program, with paced sending.

#include "QORVRThreadedDaemon.h"

#include "QORLinkTrace.h"
#include "QORMutex.h"
#include "QORSockets.h"
#include "QORThreads.h"
#include "QORUtilities.h"
#include "QORVRPacing.h"

#include <chrono>
#include <mutex>
#include <new>

QORVRThreadedDaemon::QORVRThreadedDaemon() : _lock(std::make_unique<QORMutex>(0, 0, 0)) {}

QORVRThreadedDaemon::~QORVRThreadedDaemon()
{
    // Joining a loop that waits for a client would wait for ever: wake it.
    if (_thread)
        QORVRThreadedDaemon::Stop();
    _lock.reset();
}

int QORVRThreadedDaemon::Start()
{
    if (IsDeviceHere() == -1) {
        Error();
        return 0;
    }
    if (_thread)
        return 1;
    _thread.reset(new (std::nothrow) QORThreads("Loop", this, -1, 0, 0));
    if (!_thread)
        return 0;
    {
        std::lock_guard<QORMutex> guard(*_lock);
        _stopPending = 0;
        _loopOver = 0;
    }
    _thread->SetFunction(LoopMeth);
    if (_thread->Run(0) != 0) {
        _thread.reset();
        return 0;
    }
    return 1;
}

int QORVRThreadedDaemon::Stop()
{
    if (_thread && _lock) {
        {
            std::lock_guard<QORMutex> guard(*_lock);
            _loopState = kStopRequested;
            _stopPending = 1;
        }
        _wake.notify_all();
        if (!WaitForLoopEnd(std::chrono::milliseconds(30))) {
            // The loop may be waiting for a client.
            WakeLoop();
            if (!WaitForLoopEnd(std::chrono::milliseconds(300)))
                QORVRDaemonTrace().TraPutLN("DaemonThread : Strange, isn't it ?");
        }
        _thread->End(0);
        _thread->Join();
        _thread.reset();
        if (Declare(1) == -1)
            QORVRDaemonTrace().TraPutLN("Unable to connect to the broker\n");
    }
    ReleaseSockets();
    return 1;
}

bool QORVRThreadedDaemon::WaitForLoopEnd(std::chrono::milliseconds wait)
{
    std::unique_lock<QORMutex> guard(*_lock);
    return _wake.wait_for(guard, wait,
                          [this] { return _loopOver || _loopState != kStopRequested; });
}

// The listening socket is on this machine, whichever machine the broker is
// on: the wake-up goes to the loopback address at the daemon's own port.
void QORVRThreadedDaemon::WakeLoop()
{
    QORSockets stopper(-1, nullptr);
    stopper.SetProtocol(1);
    if (stopper.Connect(GetOwnPort(), "localhost") == 0) {
        stopper << "STOP";
        stopper.Close();
    }
}

int QORVRThreadedDaemon::LoopMeth(void* daemon)
{
    if (!daemon)
        return 0;
    auto* self = static_cast<QORVRThreadedDaemon*>(daemon);
    self->MainLoop();
    {
        std::lock_guard<QORMutex> guard(*self->_lock);
        self->_loopOver = 1;
    }
    self->_wake.notify_all();
    return 0;
}

void QORVRThreadedDaemon::BeginLoop()
{
    if (!_lock)
        return;
    std::lock_guard<QORMutex> guard(*_lock);
    _loopState = _stopPending ? kStopRequested : kRunning;
}

int QORVRThreadedDaemon::ContinueLoop()
{
    if (!_lock)
        return 1;
    std::lock_guard<QORMutex> guard(*_lock);
    return _loopState != kStopRequested ? 1 : 0;
}

void QORVRThreadedDaemon::EndLoop()
{
    if (!_lock)
        return;
    {
        std::lock_guard<QORMutex> guard(*_lock);
        _loopState = kEnded;
    }
    _wake.notify_all();
}

int QORVRThreadedDaemon::IsStopRequested()
{
    return ContinueLoop() ? 0 : 1;
}

void QORVRThreadedDaemon::StopEvents() {}

int QORVRThreadedDaemon::IsDeviceHere()
{
    return 1;
}

void QORVRThreadedDaemon::Error()
{
    QORVRDaemonTrace().TraPut("Daemon ");
    QORVRDaemonTrace().TraPut(GetName());
    QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, " not launched");
}

namespace {

std::chrono::steady_clock::time_point SteadyTime(long long microseconds)
{
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(microseconds));
}

long long SteadyMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Until an absolute time, as the raw sender's clock_nanosleep: a wake-up
// that comes late shortens the next sleep instead of being added to it. A
// Stop cuts the sleep short, so a slow stream ends at once.
void QORVRThreadedDaemon::SleepUntilNextRecord(long long dueMicroseconds)
{
    if (!_lock || dueMicroseconds <= SteadyMicroseconds())
        return;
    std::unique_lock<QORMutex> guard(*_lock);
    _wake.wait_until(guard, SteadyTime(dueMicroseconds), [this] { return _loopState == kStopRequested; });
}

bool QORVRThreadedDaemon::EndStreamIfStopping()
{
    if (!_lock)
        return false;
    std::lock_guard<QORMutex> guard(*_lock);
    if (_loopState != kStopRequested)
        return false;
    if (QORSockets* client = GetClientSocket()) {
        *client << -1;
        char answer[32];
        *client >> answer;
    }
    return true;
}

bool QORVRThreadedDaemon::StreamIsAlive()
{
    QORSockets* client = GetClientSocket();
    return client && !client->HasFailed();
}

void QORVRThreadedDaemon::BeginEvents()
{
    QORVRPacing pacing(GetMaxFrequency());
    if (pacing.IsPaced())
        pacing.BeginMicroseconds(SteadyMicroseconds());
    if (SendEvent() != 1 || !StreamIsAlive()) {
        StopEvents();
        return;
    }
    bool ended = false;
    bool ok = true;
    do {
        if (pacing.IsPaced())
            SleepUntilNextRecord(pacing.NextDueMicroseconds(SteadyMicroseconds()));
        ServePendingPings();
        ended = EndStreamIfStopping();
        // Called in the cycle that wrote the end marker too.
        ok = SendEvent() == 1 && StreamIsAlive();
    } while (!ended && ok);
    StopEvents();
}
