#pragma once

#include "QORCallbackManager.h"
#include "QORExport.h"

// The publisher of one device callback of a dispatcher: the dispatcher makes
// one per device callback, so that raising an event on it reaches exactly
// that callback and its focus callback. It has no state and no class of its
// own; it answers as a QORCallbackManager.
class QORVR_EXPORT QORDeviceBoxDispatcher : public QORCallbackManager {
public:
    QORDeviceBoxDispatcher() = default;

    // "QORDeviceBoxDispatcherQORVR_DEVICE_EVENTEvt": new events for the
    // device callback, with a QORVRNotification to walk them.
    static const char* QORVR_DEVICE_EVENT();
    // "QORDeviceBoxDispatcherQORVR_FOCUS_CHANGEEvt": the device callback
    // gained (a notification) or lost (a null notification) the focus.
    static const char* QORVR_FOCUS_CHANGE();

    // Reference counted, and a publisher: a copy would publish nothing.
    QORDeviceBoxDispatcher(const QORDeviceBoxDispatcher&) = delete;
    QORDeviceBoxDispatcher& operator=(const QORDeviceBoxDispatcher&) = delete;
};
