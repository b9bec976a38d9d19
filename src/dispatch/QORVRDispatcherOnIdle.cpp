// The dispatcher that dispatches on the idle event of the main loop.

#include "QORVRDispatcherOnIdle.h"

#include "QORDeviceIdleDispatcher.h"
#include "QORDeviceManager.h"

QORVRDispatcherOnIdle::QORVRDispatcherOnIdle()
{
    QORDeviceManager* manager = GetHeldDeviceManager();
    QORDeviceIdleDispatcher* idle = manager ? manager->GetIdleDispatcher() : nullptr;
    if (idle)
        AddCallback(this, idle, QORDeviceIdleDispatcher::QORVR_IDLE_EVENT(),
                    static_cast<QORSubscriberMethod>(&QORVRDispatcherOnIdle::OnIdleEventCB), nullptr);
}

QORVRDispatcherOnIdle::~QORVRDispatcherOnIdle()
{
    if (QORDeviceManager* manager = GetHeldDeviceManager())
        RemoveSubscriberCallbacks(this, manager->GetIdleDispatcher());
}

void QORVRDispatcherOnIdle::OnIdleEventCB(const char*, void*, QORNotification*, void*, int)
{
    // The idle dispatcher holds a reference on this dispatcher meanwhile.
    Dispatch();
}
