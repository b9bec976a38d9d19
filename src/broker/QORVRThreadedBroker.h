#pragma once

#include "QORExport.h"
#include "QORThreads.h"
#include "QORWaitingPoint.h"

#include <atomic>
#include <memory>

class QORDeviceBroker;

// Runs a QORDeviceBroker on a thread of its own, so a program can host the
// broker itself. With QORVRBrokerPort = -1 the broker takes any free port and
// publishes it for the daemons and broker clients made after WaitForBroker.
//
// Use: construct, Run(0), WaitForBroker(), ..., Destroy(). The destructor
// stops a broker still running and joins the thread before it goes.
class QORVR_EXPORT QORVRThreadedBroker : public QORThreads {
public:
    QORVRThreadedBroker();
    ~QORVRThreadedBroker() override;
    // One broker has one owner: copies would destroy it twice.
    QORVRThreadedBroker(const QORVRThreadedBroker&) = delete;
    QORVRThreadedBroker& operator=(const QORVRThreadedBroker&) = delete;

    // The thread body: starts the broker and serves until it stops. 0.
    int Begin(void* argument) override;

    // Waits until the broker listens (0), or until it is known that it will
    // not: it failed to start, or the thread is not running (-1). With a time
    // limit (milliseconds >= 0), 1 when the time ran out first.
    int WaitForBroker(int milliseconds = -1);

    // Stops the broker and the thread. The broker's loop is woken by the stop
    // request and ends within one of its turns, whatever its peers do. Should
    // it still not end in a bounded time, the broker is left in place and -1
    // is returned; call Destroy again, or let the destructor wait for the
    // loop, which has been asked to stop. 0 otherwise.
    int Destroy();

    // The port the broker listens on; 0 before it does or after Destroy.
    int GetPort() const;

private:
    // Asks the loop to end and wakes it; true once it has ended.
    [[nodiscard]] bool StopBrokerLoop();
    [[nodiscard]] bool WaitForLoopEnd(int milliseconds);

    std::unique_ptr<QORDeviceBroker> _broker;
    std::atomic<int> _running{0};
    QORWaitingPoint _ready;
    // 0 while starting, 1 listening, -1 failed to start.
    std::atomic<int> _startResult{0};
};
