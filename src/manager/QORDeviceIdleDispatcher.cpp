// The wake-up of arriving events brought onto the main thread as the idle event.

#include "QORDeviceIdleDispatcher.h"

#include "QORApplication.h"
#include "QORCallbackManager.h"
#include "QORDeviceIdleDispatcherNotification.h"
#include "QORDeviceManager.h"
#include "QORMetaClass.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORNotification.h"
#include "QORThrMessage.h"
#include "QORTimerWindow.h"
#include "QORUtilities.h"
#include "QORVRMessage.h"

#include <new>

namespace {

const unsigned long wakeUpTimerId = 1;

} // namespace

QORDeviceIdleDispatcher::QORDeviceIdleDispatcher(QORDeviceManager* manager)
    : QORCommand(nullptr, nullptr), _deviceManager(nullptr), _cycleEnd(&AllowNextMessage), _raising(0)
{
    AddAnalyseNotificationCB(nullptr, QORMsgQSingleMsgNotif::ClassName(),
                             static_cast<QORAnalyseNotificationMethod>(&QORDeviceIdleDispatcher::OnMessage), nullptr);
    AddAnalyseNotificationCB(
        nullptr, QORDeviceIdleDispatcherNotification::ClassName(),
        static_cast<QORAnalyseNotificationMethod>(&QORDeviceIdleDispatcher::OnIdleNotification), nullptr);
    _deviceManager = manager;
    // Read once: whatever its value, a set variable chooses the time-out.
    if (!QORGetEnv("QORVRDisableTimerFix"))
        _timerWindow.reset(new (std::nothrow) QORTimerWindow(this));
    _idleNotification = QORRef<QORDeviceIdleDispatcherNotification>::Adopt(new QORDeviceIdleDispatcherNotification);
}

QORDeviceIdleDispatcher::~QORDeviceIdleDispatcher()
{
    _deviceManager = nullptr;
    _timerWindow.reset();
    _idleNotification.Reset();
}

void QORDeviceIdleDispatcher::Disconnect()
{
    RemoveAnalyseNotificationCB(nullptr, QORMsgQSingleMsgNotif::ClassName(), nullptr);
    RemoveAnalyseNotificationCB(nullptr, QORDeviceIdleDispatcherNotification::ClassName(), nullptr);
    _deviceManager = nullptr;
}

const char* QORDeviceIdleDispatcher::QORVR_IDLE_EVENT()
{
    static const char* const event =
        fct_RetrieveMetaObject("QORDeviceIdleDispatcherQORVR_IDLE_EVENTEvt", 1, QORNotification::MetaObject(),
                               "QORNull", "Visualization", sizeof(QORNotification))
            ->GetName();
    return event;
}

void QORDeviceIdleDispatcher::SetCycleEnd(CycleEnd cycleEnd)
{
    _cycleEnd = cycleEnd ? cycleEnd : &AllowNextMessage;
}

void QORDeviceIdleDispatcher::AllowNextMessage(QORDeviceManager* manager)
{
    manager->AllowMessage();
}

void QORDeviceIdleDispatcher::EndCycle()
{
    if (_deviceManager)
        _cycleEnd(_deviceManager);
}

void QORDeviceIdleDispatcher::OnMessage(QORCommand* from, QORNotification* notification, void*)
{
    QORThrMessage* message = nullptr;
    if (notification && notification->IsAKindOf(QORMsgQSingleMsgNotif::ClassName()))
        message = static_cast<QORMsgQSingleMsgNotif*>(notification)->GetMessage();
    if (!message) {
        if (from)
            from->SendNotification(GetFather(), notification);
        return;
    }

    // Another class's message is not ours to handle, nor to release.
    if (!message->IsAKindOf(QORVRMessage::ClassName()))
        return;
    // The queue's reference, given back once the message is handled.
    const auto given = QORRef<QORThrMessage>::Adopt(message);

    if (static_cast<QORVRMessage*>(message)->GetStatus() == 0 && !ArmDeferral()) {
        // Nothing will fire later: the cycle ends here, or no event would
        // ever post a message again.
        EndCycle();
        RaiseIdleEvent();
    }
}

int QORDeviceIdleDispatcher::ArmDeferral()
{
    QORApplication* application = QORApplication::MainApplication();
    if (!application)
        return 0;
    if (_timerWindow)
        return _timerWindow->SetTimer(wakeUpTimerId, 0) != 0 ? 1 : 0;
    return application->AddTimeOut(0, this, nullptr, &OnTimeOut) == 0 ? 1 : 0;
}

void QORDeviceIdleDispatcher::OnTimeOut(QORCommand* command)
{
    TimeOutCB(static_cast<QORDeviceIdleDispatcher*>(command));
}

void QORDeviceIdleDispatcher::TimeOutCB(QORDeviceIdleDispatcher* dispatcher)
{
    if (!dispatcher)
        return;
    if (QORApplication* application = QORApplication::MainApplication())
        application->RemoveTimeOut(0, dispatcher);
    // The next message is allowed before the subscribers read the pool: an
    // event that arrives while they read then posts the next wake-up, instead
    // of waiting in the pool for some later event.
    dispatcher->EndCycle();
    dispatcher->SendIdleNotification();
}

void QORDeviceIdleDispatcher::SendIdleNotification()
{
    using Held = QORRef<QORDeviceIdleDispatcherNotification>;
    const Held notification = _idleNotification && !_idleNotification->IsShared()
                                  ? Held::Share(_idleNotification.Get())
                                  : Held::Adopt(new QORDeviceIdleDispatcherNotification);
    SendNotification(this, notification.Get());
}

void QORDeviceIdleDispatcher::OnIdleNotification(QORCommand*, QORNotification*, void*)
{
    RaiseIdleEvent();
}

void QORDeviceIdleDispatcher::KeepSubscribers(QORCallbackManager& callbacks, const char* event,
                                              RaisedSubscribers& raised)
{
    if (callbacks.GetSubscribers(event, raised.found) < 0)
        return;
    for (int position = 1; position <= raised.found.Size(); ++position) {
        if (QORBaseUnknown* subscriber = raised.found[position])
            raised.kept.push_back(QORRef<QORBaseUnknown>::Share(subscriber));
    }
    raised.found.RemoveAll();
}

void QORDeviceIdleDispatcher::RaiseIdleEvent()
{
    QORCallbackManager* callbacks = GetCallbackManager();
    if (!callbacks)
        return;
    const char* const event = QORVR_IDLE_EVENT();
    // The kept lists serve the outermost raise; a raise nested in an idle
    // callback needs lists of its own.
    RaisedSubscribers nested;
    RaisedSubscribers& raised = _raising > 0 ? nested : _outermostRaise;
    ++_raising;
    KeepSubscribers(*callbacks, event, raised);
    callbacks->DispatchCallbacks(event, nullptr, nullptr);
    raised.kept.clear();
    --_raising;
}
