// The notification a device callback receives: a walk over its new events.

#include "QORVRNotification.h"

#include "QORMetaClass.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

namespace {

// Gives a device callback its walk over events, or keeps a private copy of an event chain. Each
// constructor fills one of the two members: with an iterator the walking calls forward to it, with
// an event they answer null. The class-information functions all go through one shared metaclass
// object.
const char* const kClassName = "QORVRNotification";

} // namespace

QORVRNotification::QORVRNotification(QORVRClientIterator* iterator) : QORNotification(0), _clientIterator(iterator)
{
}

// The cast gives the null a type, so that overload resolution picks the constructor taking an
// event pointer.
QORVRNotification::QORVRNotification(QORVRDeviceEvent* event)
    : QORNotification(0),
      _eventChain(event ? event->CloneChainedList()
                        : new QORVRDeviceEvent(static_cast<const QORVRDeviceEvent*>(nullptr)))
{
}

QORVRNotification::~QORVRNotification()
{
    if (_eventChain) {
        // The followers go first because they are reached through the head, which this call leaves
        // to be deleted on its own.
        _eventChain->ApplyDeleteToFollowers();
        delete _eventChain;
        _eventChain = nullptr;
    }
    _clientIterator = nullptr;
}

QORVRDeviceEvent* QORVRNotification::Current()
{
    return _clientIterator ? _clientIterator->Current() : nullptr;
}

QORVRDeviceEvent* QORVRNotification::Newest()
{
    return _clientIterator ? _clientIterator->Newest() : nullptr;
}

QORVRDeviceEvent* QORVRNotification::Oldest()
{
    return _clientIterator ? _clientIterator->Oldest() : nullptr;
}

QORVRDeviceEvent* QORVRNotification::Older()
{
    return _clientIterator ? _clientIterator->Older() : nullptr;
}

QORVRDeviceEvent* QORVRNotification::Newer()
{
    return _clientIterator ? _clientIterator->Newer() : nullptr;
}

QORMetaClass* QORVRNotification::MetaObject()
{
    // Retrieved once, on the first call; the base class's metaclass is an argument, so it is
    // obtained before this one.
    static QORMetaClass* const meta = fct_RetrieveMetaObject(kClassName, 1, QORNotification::MetaObject(), "QORNull",
                                                             "Visualization",
                                                             static_cast<int>(sizeof(QORVRNotification)));
    return meta;
}

const char* QORVRNotification::ClassName()
{
    QORMetaClass* meta = MetaObject();
    // The constant keeps the name available even without a metaclass.
    return meta ? meta->GetName() : kClassName;
}

const QORGUID* QORVRNotification::ClassId()
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->GetClassId() : nullptr;
}

QORNotification* QORVRNotification::CreateItself()
{
    return nullptr;
}

QORMetaClass* QORVRNotification::GetMetaObject() const
{
    return MetaObject();
}

const char* QORVRNotification::IsA() const
{
    return ClassName();
}

int QORVRNotification::IsAKindOf(const char* name) const
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->IsAKindOf(name) : 0;
}
