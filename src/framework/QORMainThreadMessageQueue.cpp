// Message queues from any thread to the main thread's loop.

#include "QORMainThreadMessageQueue.h"

#include "QORCommand.h"
#include "QORMainLoop.h"
#include "QORThrMessage.h"

#include <utility>

QORMainThreadMessageQueue::QORMainThreadMessageQueue(void*)
    : _state(State::Waiting), _serving(false)
{
    QORMainLoop& loop = QORMainLoop::Get();
    std::lock_guard<std::mutex> guard(loop.mutex);
    loop.queues.push_back(this);
}

QORMainThreadMessageQueue::~QORMainThreadMessageQueue()
{
    CeaseReactingFromMainLoop();
    {
        QORMainLoop& loop = QORMainLoop::Get();
        std::lock_guard<std::mutex> guard(loop.mutex);
        loop.RemoveLocked(loop.queues, this);
    }
    SetDestinationCommand(nullptr);
}

int QORMainThreadMessageQueue::ReactFromMainLoop()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _state = State::Reacting;
        wake = DeliverableLocked();
    }
    if (wake)
        QORMainLoop::Get().Signal();
    return 0;
}

int QORMainThreadMessageQueue::SetPolicy(int policy)
{
    return policy == 0 ? 0 : -1;
}

int QORMainThreadMessageQueue::SetDestinationCommand(QORCommand* command)
{
    QORRef<QORCommand> previous = QORRef<QORCommand>::Share(command);
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        std::swap(previous, _destination);
        wake = DeliverableLocked();
    }
    previous.Reset(); // outside the lock
    if (wake)
        QORMainLoop::Get().Signal();
    return 0;
}

int QORMainThreadMessageQueue::PutMsg(QORThrMessage* message)
{
    if (!message)
        return -1;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_state == State::Ceased)
            return -1;
        // Only the first message after the loop took the others needs to wake it.
        wake = _messages.empty() && _state == State::Reacting && _destination;
        _messages.push_back(QORRef<QORThrMessage>::Share(message));
    }
    // The loop's own turn looks for pending messages as it ends.
    if (wake && !QORMainLoop::OnTurnThread())
        QORMainLoop::Get().Signal();
    return 0;
}

int QORMainThreadMessageQueue::CeaseReactingFromMainLoop()
{
    std::vector<QORRef<QORThrMessage>> dropped; // given back outside the lock
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _state = State::Ceased;
        dropped.swap(_messages);
    }
    return 0;
}

int QORMainThreadMessageQueue::GetMessageCount() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return static_cast<int>(_messages.size());
}

bool QORMainThreadMessageQueue::TakeMessages(std::vector<QORRef<QORThrMessage>>& taken)
{
    std::lock_guard<std::mutex> guard(_mutex);
    // A loop nested in a handler leaves the messages to the loop that is
    // handing them over, so that they keep their order.
    if (_serving || !DeliverableLocked())
        return false;
    taken.swap(_messages);
    _serving = true;
    return true;
}

QORRef<QORCommand> QORMainThreadMessageQueue::HandOverTarget()
{
    std::lock_guard<std::mutex> guard(_mutex);
    if (_state != State::Reacting)
        return {};
    return QORRef<QORCommand>::Share(_destination.Get());
}

void QORMainThreadMessageQueue::DoneServing()
{
    std::lock_guard<std::mutex> guard(_mutex);
    _serving = false;
}

bool QORMainThreadMessageQueue::HasDeliverable() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return !_serving && DeliverableLocked();
}
