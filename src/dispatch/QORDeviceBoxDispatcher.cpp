// The publisher of one device callback of a dispatcher.

#include "QORDeviceBoxDispatcher.h"

#include "QORMetaClass.h"
#include "QORNotification.h"

namespace {

const char* const kDeviceEventName = "QORDeviceBoxDispatcherQORVR_DEVICE_EVENTEvt";
const char* const kFocusChangeName = "QORDeviceBoxDispatcherQORVR_FOCUS_CHANGEEvt";

// An event identifier is the name of a notification class; the meta-class
// keeps that name for the life of the process.
const char* EventIdentifier(const char* name)
{
    QORMetaClass* meta = fct_RetrieveMetaObject(name, 1, QORNotification::MetaObject(), "QORNull", "Visualization",
                                                static_cast<int>(sizeof(QORNotification)));
    return meta ? meta->GetName() : name;
}

} // namespace

const char* QORDeviceBoxDispatcher::QORVR_DEVICE_EVENT()
{
    static const char* const identifier = EventIdentifier(kDeviceEventName);
    return identifier;
}

const char* QORDeviceBoxDispatcher::QORVR_FOCUS_CHANGE()
{
    static const char* const identifier = EventIdentifier(kFocusChangeName);
    return identifier;
}
