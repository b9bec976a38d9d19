// The device manager's automatic following: a main-loop timer and a worker per round.

#include "QORDeviceFollower.h"

#include "QORDeviceManager.h"

namespace {

// Alternates listing rounds between a worker thread and a main-loop timer. One tick starts the
// worker, RunRound prepares the result and raises _roundReady, and a later tick joins the worker
// before applying it.
const unsigned long followTimerId = 1;

} // namespace

QORDeviceFollower::QORDeviceFollower(QORDeviceManager* manager, int periodMs)
    : _manager(manager), _periodMs(periodMs), _worker("qorvr-follow", this)
{
    _worker.SetFunction(&RunRound);
    CreateEx("QORDeviceFollower");
    SetTimer(followTimerId, static_cast<unsigned int>(_periodMs));
}

QORDeviceFollower::~QORDeviceFollower()
{
    KillTimer(followTimerId);
    // Cancelling comes before Join, so the wait is for a round already told to stop.
    if (_roundRunning && _manager)
        _manager->CancelFollowRound();
    _worker.Join();
    if (_roundRunning && _manager) {
        _manager->DiscardFollowRound();
        _manager->ResetFollowCancel();
    }
    _manager = nullptr;
}

void QORDeviceFollower::OnTimer(unsigned long)
{
    if (!_manager)
        return;
    if (_roundRunning) {
        if (!_roundReady.load())
            return; // a slow round holds only its own thread
        _worker.Join();
        _roundRunning = false;
        _roundReady.store(0);
        _manager->ApplyFollowRound();
        // A change callback run by ApplyFollowRound may have retired this follower, which must not
        // start another round.
        if (_retired)
            return;
    }
    _manager->ResetFollowCancel();
    // If the worker does not start, this stays false and the next tick tries again.
    _roundRunning = _worker.Run() == 0;
}

void QORDeviceFollower::Retire()
{
    _retired = true;
    KillTimer(followTimerId);
}

int QORDeviceFollower::RunRound(void* argument)
{
    auto* follower = static_cast<QORDeviceFollower*>(argument);
    follower->_manager->PrepareFollowRound();
    follower->_roundReady.store(1);
    return 0;
}
