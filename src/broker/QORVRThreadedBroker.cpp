// A broker run on a thread of its own inside a program.

#include "QORVRThreadedBroker.h"

#include "QORBrokerPort.h"
#include "QORDeviceBroker.h"
#include "QORLinkTrace.h"
#include "QORSockets.h"
#include "QORUtilities.h"

namespace {

// What Destroy gives a loop to see its stop state, before and after the
// wake-up request.
constexpr int stopGraceMilliseconds = 300;

// How long, after that, Destroy still waits for a loop that serves a slow
// peer: each of its steps ends within the I/O time-out.
int LoopEndDeadlineMilliseconds()
{
    int ioTimeoutMs = QORSockets::GetIOTimeout();
    return ioTimeoutMs > 0 ? 2 * ioTimeoutMs + 1000 : 30000;
}

} // namespace

QORVRThreadedBroker::QORVRThreadedBroker()
    : QORThreads(nullptr, nullptr, -1, 0, 0), _broker(std::make_unique<QORDeviceBroker>()), _ready(0, -1)
{
    _broker->SetThreadedStatus();
}

QORVRThreadedBroker::~QORVRThreadedBroker()
{
    if (Destroy() != 0) {
        // The loop has been asked to stop and ends within its current step;
        // the broker cannot go while its loop may still touch it.
        Join();
    }
    Join();
    _broker.reset();
}

int QORVRThreadedBroker::Begin(void*)
{
    _running = 1;
    QORDeviceBroker* broker = _broker.get();
    if (!broker) {
        _startResult = -1;
        _ready.Broadcast();
        return 0;
    }
    if (broker->Initialize() == -1) {
        QORVRBrokerTrace().TraPutLN(QORTraceLevel::Error, "Unable to start broker");
        _startResult = -1;
        _ready.Broadcast(); // so that WaitForBroker returns, with its failure
        return 0;
    }
    _startResult = 1;
    _ready.Broadcast();
    broker->Run();
    return 0;
}

int QORVRThreadedBroker::WaitForBroker(int milliseconds)
{
    const long long end = QORGetCurrentMilliseconds() + (milliseconds > 0 ? milliseconds : 0);
    for (;;) {
        // Short waits, so that a thread that never started is noticed too.
        if (_ready.Wait(20) == 0 || !IsRunning())
            return _startResult.load() == 1 ? 0 : -1;
        if (milliseconds >= 0 && QORGetCurrentMilliseconds() >= end)
            return 1;
    }
}

bool QORVRThreadedBroker::WaitForLoopEnd(int milliseconds)
{
    const long long end = QORGetCurrentMilliseconds() + milliseconds;
    for (;;) {
        // A thread that ended without serving (the broker failed to start)
        // never sets the stopped state.
        if (_broker->GetStopState() == QORDeviceBroker::Stopped || !IsRunning())
            return true;
        if (QORGetCurrentMilliseconds() >= end)
            return false;
        QORSleep(5);
    }
}

bool QORVRThreadedBroker::StopBrokerLoop()
{
    _broker->RequestStop();
    if (WaitForLoopEnd(stopGraceMilliseconds))
        return true;

    // The loop waits for a client: wake it with a stop request. The
    // machine's name may not reach this machine; "localhost" always does.
    char host[64];
    QORGetBrokerStopperHost(host, sizeof host);
    int port = _broker->GetPort();
    if (QORDeviceBroker::SendStopRequest(port, host) == -1 && !WaitForLoopEnd(0))
        QORDeviceBroker::SendStopRequest(port, QORBrokerClientHost());
    if (WaitForLoopEnd(stopGraceMilliseconds))
        return true;

    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Warning, "Strange, isn't it ?");
    return WaitForLoopEnd(LoopEndDeadlineMilliseconds());
}

int QORVRThreadedBroker::Destroy()
{
    if (_broker && IsRunning()) {
        if (!StopBrokerLoop())
            return -1;
        End(0);
        // Joined before the broker goes: its Run has returned by then.
        Join();
        _broker.reset();
    }
    Join();
    _running = 0;
    return 0;
}

int QORVRThreadedBroker::GetPort() const
{
    return _broker ? _broker->GetPort() : 0;
}
