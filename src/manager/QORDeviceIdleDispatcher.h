#pragma once

#include "QORCommand.h"
#include "QORListOfBaseUnknownHolders.h"
#include "QORRef.h"

#include <memory>
#include <vector>

class QORCallbackManager;
class QORDeviceIdleDispatcherNotification;
class QORDeviceManager;
class QORNotification;
class QORTimerWindow;

// Brings the wake-up of arriving events onto the main thread. The device
// manager's main-thread message queue hands its wake-up messages to this
// command; it defers each one by a zero-period timer on its hidden timer
// window (or, when "QORVRDisableTimerFix" is set at construction, by an
// application time-out of delay 0), and when that fires it ends the cycle
// with the manager's AllowMessage and raises the idle event to its
// subscribers. Main thread only.
class QORDeviceIdleDispatcher : public QORCommand {
public:
    explicit QORDeviceIdleDispatcher(QORDeviceManager* manager);
    ~QORDeviceIdleDispatcher() override;

    // Detaches from the manager: no message is analysed and the manager is
    // never called again. Called before RequestDelayedDestruction.
    void Disconnect();

    // For the queue's QORMsgQSingleMsgNotif: arms the deferral for a wake-up
    // message of status 0; releases every wake-up message it is given.
    void OnMessage(QORCommand* from, QORNotification* notification, void* data);
    // For QORDeviceIdleDispatcherNotification: raises the idle event.
    void OnIdleNotification(QORCommand* from, QORNotification* notification, void* data);
    // Calls every callback of the idle event, each subscriber kept alive meanwhile.
    void RaiseIdleEvent();

    // The deferred wake-up, from the time-out or the timer window's tick.
    static void TimeOutCB(QORDeviceIdleDispatcher* dispatcher);
    // "QORDeviceIdleDispatcherQORVR_IDLE_EVENTEvt".
    static const char* QORVR_IDLE_EVENT();

    QORDeviceManager* GetDeviceManager() const { return _deviceManager; }
    // Null when "QORVRDisableTimerFix" was set at construction.
    QORTimerWindow* GetTimerWindow() const { return _timerWindow.get(); }

    // What ends each wake-up cycle, with the manager while one is connected:
    // the manager's AllowMessage unless replaced (a test stands in for the
    // manager this way). Null restores the default.
    using CycleEnd = void (*)(QORDeviceManager* manager);
    void SetCycleEnd(CycleEnd cycleEnd);

private:
    static void OnTimeOut(QORCommand* command);
    static void AllowNextMessage(QORDeviceManager* manager);
    void EndCycle();
    int ArmDeferral();
    void SendIdleNotification();
    // The idle event's subscribers as found, and a reference on each for the raise.
    struct RaisedSubscribers {
        QORListOfBaseUnknownHolders found;
        std::vector<QORRef<QORBaseUnknown>> kept;
    };
    static void KeepSubscribers(QORCallbackManager& callbacks, const char* event, RaisedSubscribers& raised);

    QORDeviceManager* _deviceManager;
    std::unique_ptr<QORTimerWindow> _timerWindow;
    CycleEnd _cycleEnd;
    // Kept from one cycle to the next, so that a wake-up allocates nothing.
    QORRef<QORDeviceIdleDispatcherNotification> _idleNotification;
    RaisedSubscribers _outermostRaise;
    int _raising;
};
