// The notification by which the idle dispatcher raises a deferred idle event.

#include "QORDeviceIdleDispatcherNotification.h"

#include "QORMetaClass.h"

// Gives the idle dispatcher's notification its run-time class identity, with all type queries
// answered through one shared meta object.
QORDeviceIdleDispatcherNotification::QORDeviceIdleDispatcherNotification() : QORNotification(-1) {}

QORDeviceIdleDispatcherNotification::~QORDeviceIdleDispatcherNotification() = default;

QORMetaClass* QORDeviceIdleDispatcherNotification::MetaObject()
{
    // Looked up on the first call and kept for later ones; asking for the parent's meta object
    // here ensures the parent is there first.
    static QORMetaClass* meta =
        fct_RetrieveMetaObject("QORDeviceIdleDispatcherNotification", 1, QORNotification::MetaObject(), "0",
                               "Visualization", sizeof(QORDeviceIdleDispatcherNotification));
    return meta;
}

const char* QORDeviceIdleDispatcherNotification::ClassName()
{
    return MetaObject()->GetName();
}

QORMetaClass* QORDeviceIdleDispatcherNotification::GetMetaObject() const
{
    return MetaObject();
}

const char* QORDeviceIdleDispatcherNotification::IsA() const
{
    return ClassName();
}

int QORDeviceIdleDispatcherNotification::IsAKindOf(const char* name) const
{
    // The class's meta object decides, not a comparison with ClassName.
    return MetaObject()->IsAKindOf(name);
}
