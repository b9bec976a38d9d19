#pragma once

#include "QORExport.h"
#include "QORVRDispatcher.h"

// The dispatcher applications create: it dispatches each time the device
// manager's idle dispatcher raises its idle event on the main loop, that is
// shortly after new events have arrived. Construct, use and destroy it on the
// thread that runs the main loop (the thread that made the device manager).
// It answers to the class name "QORVRDispatcher".
//
// Without a device manager, or when the manager has no idle dispatcher, it
// is never driven.
class QORVR_EXPORT QORVRDispatcherOnIdle : public QORVRDispatcher {
public:
    QORVRDispatcherOnIdle();
    // Stops hearing the idle event, then removes every device callback.
    ~QORVRDispatcherOnIdle() override;
    QORVRDispatcherOnIdle(const QORVRDispatcherOnIdle&) = delete;
    QORVRDispatcherOnIdle& operator=(const QORVRDispatcherOnIdle&) = delete;

private:
    void OnIdleEventCB(const char* event, void* publisherDatum, QORNotification* notification, void* clientData,
                       int callbackId);
};
