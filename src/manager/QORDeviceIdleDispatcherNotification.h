#pragma once

#include "QORNotification.h"

// The notification the idle dispatcher sends to itself when a deferred
// wake-up fires; its analyse callback raises the idle event.
class QORDeviceIdleDispatcherNotification : public QORNotification {
public:
    QORDeviceIdleDispatcherNotification();
    ~QORDeviceIdleDispatcherNotification() override;

    QORMetaClass* GetMetaObject() const override;
    const char* IsA() const override;
    int IsAKindOf(const char* name) const override;

    static QORMetaClass* MetaObject();
    static const char* ClassName();

    // 1 while someone besides its holder keeps a reference (a delivery under
    // way, a handler that kept it): the holder then cannot send it again.
    int IsShared() const { return GetRefCount() > 1 ? 1 : 0; }
};
