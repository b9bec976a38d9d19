#pragma once

// The main-thread wake-up without a real device manager: a stand-in for the
// manager's arrival path (flag, pooled count, one message per cycle), a
// subscriber of the idle event, and the queue set up as the manager sets it.

#include "QORApplication.h"
#include "QORCallback.h"
#include "QORDeviceIdleDispatcher.h"
#include "QORMainThreadMessageQueue.h"
#include "QORThrMessage.h"
#include "QORVRMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace wakeuptest {

// What the device manager does on arrival and at AllowMessage, with counts.
class FakeManager {
public:
    // Pools one event and, unless a wake-up is under way, posts a message of
    // status 0. Any thread.
    void Arrive()
    {
        pooled.fetch_add(1);
        bool post = false;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            post = _allowed;
            _allowed = false;
        }
        if (!post)
            return;
        auto* message = new QORVRMessage;
        message->SetStatus(0);
        QORThrMessage_var held(message);
        message->Release();
        posts.fetch_add(1);
        if (queue)
            queue->PutMsg(held);
    }
    void AllowMessage()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _allowed = true;
        ++allows;
    }
    bool Allowed()
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _allowed;
    }

    // Seen by the idle dispatcher as its manager; only CycleEnd dereferences it.
    QORDeviceManager* AsManager() { return reinterpret_cast<QORDeviceManager*>(this); }
    static void CycleEnd(QORDeviceManager* manager) { reinterpret_cast<FakeManager*>(manager)->AllowMessage(); }

    QORMainThreadMessageQueue* queue = nullptr;
    std::atomic<int> pooled{0};
    std::atomic<int> posts{0};
    int allows = 0; // main thread

private:
    std::mutex _mutex;
    bool _allowed = true;
};

// Counts its idle events; the action runs inside each one.
class IdleSubscriber : public QORBaseUnknown {
public:
    explicit IdleSubscriber(bool* destroyed = nullptr) : _destroyed(destroyed) {}
    ~IdleSubscriber() override
    {
        if (_destroyed)
            *_destroyed = true;
    }
    void OnIdle(const char*, void*, QORNotification*, void*, int callbackId)
    {
        ++idles;
        lastCallbackId = callbackId;
        if (action)
            action();
    }
    int Subscribe(QORDeviceIdleDispatcher* dispatcher)
    {
        return AddCallback(this, dispatcher, QORDeviceIdleDispatcher::QORVR_IDLE_EVENT(),
                           static_cast<QORSubscriberMethod>(&IdleSubscriber::OnIdle), nullptr);
    }

    int idles = 0;
    int lastCallbackId = 0;
    std::function<void()> action;

private:
    bool* _destroyed;
};

// Tells when the command goes.
class ObservedDispatcher : public QORDeviceIdleDispatcher {
public:
    ObservedDispatcher(QORDeviceManager* manager, bool* destroyed)
        : QORDeviceIdleDispatcher(manager), _destroyed(destroyed)
    {
    }
    ~ObservedDispatcher() override { *_destroyed = true; }

private:
    bool* _destroyed;
};

enum class Deferral { Timer, TimeOut };

inline const char* DeferralName(Deferral deferral)
{
    return deferral == Deferral::Timer ? "Timer" : "TimeOut";
}

// Chooses the deferral as the process environment does: set (to any value) for the time-out.
inline void ChooseDeferral(Deferral deferral)
{
    if (deferral == Deferral::TimeOut)
        setenv("QORVRDisableTimerFix", "0", 1);
    else
        unsetenv("QORVRDisableTimerFix");
}

// An application, an idle dispatcher over a fake manager, its queue and one
// subscriber, built and torn down in the device manager's order.
class WakeUp {
public:
    explicit WakeUp(Deferral deferral, bool withApplication = true)
    {
        ChooseDeferral(deferral);
        if (withApplication)
            application.emplace("wakeup");
        dispatcher = new ObservedDispatcher(manager.AsManager(), &dispatcherDestroyed);
        dispatcher->SetCycleEnd(&FakeManager::CycleEnd);
        queue = std::make_unique<QORMainThreadMessageQueue>(nullptr);
        queue->ReactFromMainLoop();
        queue->SetPolicy(0);
        queue->SetDestinationCommand(dispatcher);
        manager.queue = queue.get();
        subscriber = new IdleSubscriber;
        callbackId = subscriber->Subscribe(dispatcher);
    }
    ~WakeUp()
    {
        if (subscriber)
            subscriber->Release();
        if (!dispatcherReleased) {
            dispatcher->Disconnect();
            dispatcher->RequestDelayedDestruction();
        }
        if (queue) {
            manager.queue = nullptr;
            queue->CeaseReactingFromMainLoop();
            queue.reset();
        }
        if (!application)
            dispatcher->Release();
        application.reset();
        EXPECT_TRUE(dispatcherDestroyed);
    }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // Turns the loop until the condition holds (30 s at most).
    bool TurnUntil(const std::function<bool()>& condition)
    {
        for (int turn = 0; turn < 3000 && !condition(); ++turn)
            application->ProcessEvents(10);
        return condition();
    }

    std::optional<QORApplication> application;
    FakeManager manager;
    ObservedDispatcher* dispatcher = nullptr;
    bool dispatcherDestroyed = false;
    bool dispatcherReleased = false;
    std::unique_ptr<QORMainThreadMessageQueue> queue;
    IdleSubscriber* subscriber = nullptr;
    int callbackId = 0;
};

} // namespace wakeuptest
