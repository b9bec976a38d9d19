#pragma once

#include "QORExport.h"
#include "QORNotification.h"

struct QORGUID;
class QORMetaClass;
class QORVRClientIterator;
class QORVRDeviceEvent;

// What a device callback receives: a notification whose walking operations
// are those of the callback's own client iterator, standing on the newest of
// the events that are new for that callback. Older walks back through the
// new events of all the callback's kinds, merged by time stamp.
//
// The events returned belong to the dispatcher's thread copy of the pool:
// valid until that copy is next synchronized; the caller does not destroy
// them. A notification made by a dispatcher lives for one call of a device
// callback and does not keep the iterator alive.
//
// A notification built from an event keeps its own copy of the event and its
// followers (GetEventChain); the walking operations answer only from a
// client iterator, so they return null on it.
//
// Reference counted (created with one reference, destroyed by the last
// Release) and not copyable: a copy would share the iterator or the owned
// chain.
class QORVR_EXPORT QORVRNotification : public QORNotification {
public:
    explicit QORVRNotification(QORVRClientIterator* iterator);
    // A copy of the event and of each of its followers; a default event for null.
    explicit QORVRNotification(QORVRDeviceEvent* event);
    QORVRNotification(const QORVRNotification&) = delete;
    QORVRNotification& operator=(const QORVRNotification&) = delete;

    // The client iterator's operations; null without one.
    QORVRDeviceEvent* Current();
    QORVRDeviceEvent* Newest();
    QORVRDeviceEvent* Oldest();
    QORVRDeviceEvent* Older();
    QORVRDeviceEvent* Newer();

    // The first event of the owned copy (built from an event); null otherwise.
    const QORVRDeviceEvent* GetEventChain() const { return _eventChain; }

    static const char* ClassName();
    static QORMetaClass* MetaObject();
    static const QORGUID* ClassId();
    // A notification cannot be made by class name: null.
    static QORNotification* CreateItself();
    QORMetaClass* GetMetaObject() const override;
    const char* IsA() const override;
    int IsAKindOf(const char* name) const override;

protected:
    ~QORVRNotification() override;

private:
    QORVRDeviceEvent* _eventChain = nullptr;       // owned
    QORVRClientIterator* _clientIterator = nullptr; // not owned
};
