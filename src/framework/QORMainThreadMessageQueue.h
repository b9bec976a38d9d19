#pragma once

#include "QORExport.h"
#include "QORRef.h"

#include <mutex>
#include <vector>

class QORCommand;
class QORThrMessage;

// Carries messages from any thread to the main thread. PutMsg (any thread)
// queues the message and wakes the application's loop at once; the loop then
// hands every queued message, in order, to the destination command as a
// QORMsgQSingleMsgNotif (see there for who releases the message).
//
// Messages are handed over only after ReactFromMainLoop, with a destination
// set; until then they wait in the queue. After CeaseReactingFromMainLoop
// nothing more is handed over: the queued messages are released and PutMsg
// refuses new ones. The queue holds a reference on its destination. Every
// operation but PutMsg belongs to the main thread.
class QORVR_EXPORT QORMainThreadMessageQueue {
public:
    explicit QORMainThreadMessageQueue(void* = nullptr);
    ~QORMainThreadMessageQueue();
    QORMainThreadMessageQueue(const QORMainThreadMessageQueue&) = delete;
    QORMainThreadMessageQueue& operator=(const QORMainThreadMessageQueue&) = delete;

    // 0.
    int ReactFromMainLoop();
    // Policy 0 (each message on its own, as it comes) is the one there is:
    // 0, or -1 for any other value.
    int SetPolicy(int policy);
    // 0; null leaves the messages waiting.
    int SetDestinationCommand(QORCommand* command);
    // Takes a reference of its own on the message: 0, or -1 for a null
    // message or a queue that has ceased reacting. One mutex and at most one
    // descriptor write; no allocation once the queue has grown to its load.
    int PutMsg(QORThrMessage* message);
    // 0.
    int CeaseReactingFromMainLoop();

    // Messages waiting to be handed over.
    int GetMessageCount() const;

private:
    friend class QORApplication;
    enum class State { Waiting, Reacting, Ceased };

    bool DeliverableLocked() const { return _state == State::Reacting && _destination && !_messages.empty(); }
    // The loop's side.
    [[nodiscard]] bool TakeMessages(std::vector<QORRef<QORThrMessage>>& taken);
    // A reference of the destination for the caller; empty while none takes messages.
    QORRef<QORCommand> HandOverTarget();
    void DoneServing();
    bool HasDeliverable() const;

    mutable std::mutex _mutex;
    std::vector<QORRef<QORThrMessage>> _messages;
    QORRef<QORCommand> _destination;
    State _state;
    bool _serving;
};
