// One device event: reference, device, time stamp, value, description, and its links in the pool.

#include "QORVRDeviceEvent.h"

#include "QORUtilities.h"

#include <mutex>

long QORVRDeviceEvent::_CountDeviceEvent = 0;
// TakeIdentifier calls CountLock() and not this pointer, which may still be null when a global in
// another source file builds an event during start-up.
QORMutex* QORVRDeviceEvent::_countLock = &QORVRDeviceEvent::CountLock();

QORMutex& QORVRDeviceEvent::CountLock()
{
    // Made at first use, whatever the order in which the globals of the
    // program start, and never destroyed: events may outlive static destruction.
    static QORMutex* lock = new QORMutex(0, 0, 0);
    return *lock;
}

long QORVRDeviceEvent::TakeIdentifier()
{
    // Increment and read share one lock, so two threads cannot draw the same identifier.
    std::lock_guard<QORMutex> guard(CountLock());
    return ++_CountDeviceEvent;
}

// info goes to the description's pointer constructor, so a null info still gives a description
// object: GetEventName then answers "Unnamed", not the empty string that an event without
// description gives.
QORVRDeviceEvent::QORVRDeviceEvent(int deviceDriverId, int reference, QORTimeValue timestamp,
                                   QORDeviceField* value, const QORInfoDeviceEvent* info)
    : _reference(reference), _deviceDriverId(deviceDriverId), _info(std::make_unique<QORInfoDeviceEvent>(info)), _value(value),
      _timestamp(timestamp), _identifier(TakeIdentifier())
{
}

QORVRDeviceEvent::QORVRDeviceEvent(const QORVRDeviceEvent& src) : _identifier(TakeIdentifier())
{
    Copy(&src);
}

QORVRDeviceEvent::QORVRDeviceEvent(const QORVRDeviceEvent* src) : _identifier(TakeIdentifier())
{
    Copy(src);
    // CloneChainedList copies each follower with the constructor that ignores links, so a long
    // chain costs no recursion. Only the joint between this event and the first copy is left to
    // make here.
    if (src && src->_next) {
        QORVRDeviceEvent* followers = src->_next->CloneChainedList();
        _next = followers;
        followers->_previous = this;
    }
}

QORVRDeviceEvent::QORVRDeviceEvent() : QORVRDeviceEvent(static_cast<const QORVRDeviceEvent*>(nullptr)) {}

QORVRDeviceEvent::~QORVRDeviceEvent()
{
    // Neighbours must drop their pointers to this event before it is gone. The followers stay
    // alive as a chain of their own.
    Unlink();
    _info.reset();
    delete _value;
    _value = nullptr;
}

void QORVRDeviceEvent::Copy(const QORVRDeviceEvent* src)
{
    // The copies come first: src may be this event.
    QORDeviceField* value = (src && src->_value) ? src->_value->Clone() : nullptr;
    // A source without description gives a copy without one, unlike the constructor that takes a
    // null info.
    std::unique_ptr<QORInfoDeviceEvent> info =
        (src && src->_info) ? std::make_unique<QORInfoDeviceEvent>(*src->_info) : nullptr;
    Unlink();
    delete _value;
    _value = value;
    _info = std::move(info);
    if (src) {
        _reference = src->_reference;
        _deviceDriverId = src->_deviceDriverId;
        _timestamp = src->_timestamp;
    } else {
        _reference = 0;
        _deviceDriverId = -1;
        QORGetCurrentTime(&_timestamp);
    }
}

// Does not join the neighbours: taking B out of A-B-C leaves A and C as separate chains. Each
// neighbour is changed only if it points back here, because SetPreviousEvent can set a link on one
// side alone.
void QORVRDeviceEvent::Unlink()
{
    if (_previous && _previous->_next == this)
        _previous->_next = nullptr;
    if (_next && _next->_previous == this)
        _next->_previous = nullptr;
    _previous = nullptr;
    _next = nullptr;
}

void QORVRDeviceEvent::ResetTimeStamp(const QORTimeValue* timestamp)
{
    if (timestamp)
        _timestamp = *timestamp;
    else
        QORGetCurrentTime(&_timestamp);
}

void QORVRDeviceEvent::SetInfo(QORInfoDeviceEvent* info)
{
    // Resetting to the pointer already held would destroy the description and keep its address.
    if (info != _info.get())
        _info.reset(info);
}

void QORVRDeviceEvent::SetDeviceField(QORDeviceField* value)
{
    _value = value;
}

QORString QORVRDeviceEvent::GetEventName() const
{
    return QORString(_info ? _info->GetName() : "");
}

int QORVRDeviceEvent::GetNumber() const
{
    return _info ? _info->GetNumber() : 0;
}

// The size and array getters all pass through here, so a missing value and a value that is not
// generic give the same answers.
const QORDeviceGenericField* QORVRDeviceEvent::GenericValue() const
{
    return _value ? _value->AsGenericField() : nullptr;
}

int QORVRDeviceEvent::GetIntegerSize() const
{
    const QORDeviceGenericField* value = GenericValue();
    return value ? value->GetIntegerSize() : 0;
}

int* QORVRDeviceEvent::GetIntegerValue() const
{
    const QORDeviceGenericField* value = GenericValue();
    return value ? value->GetIntegerValue() : nullptr;
}

int QORVRDeviceEvent::GetBooleanSize() const
{
    const QORDeviceGenericField* value = GenericValue();
    return value ? value->GetBooleanSize() : 0;
}

int* QORVRDeviceEvent::GetBooleanValue() const
{
    const QORDeviceGenericField* value = GenericValue();
    return value ? value->GetBooleanValue() : nullptr;
}

int QORVRDeviceEvent::GetDoubleSize() const
{
    const QORDeviceGenericField* value = GenericValue();
    return value ? value->GetDoubleSize() : 0;
}

double* QORVRDeviceEvent::GetDoubleValue() const
{
    const QORDeviceGenericField* value = GenericValue();
    return value ? value->GetDoubleValue() : nullptr;
}

void QORVRDeviceEvent::SetNextEvent(QORVRDeviceEvent* event)
{
    if (!event) {
        // The followers cut off are not destroyed; whoever cuts must still hold a pointer to them.
        if (_next) {
            _next->_previous = nullptr;
            _next = nullptr;
        }
        return;
    }
    if (event == this)
        return; // would close the chain into a ring
    // event leaves the chain it was in, so that no two chains share it.
    if (event->_previous && event->_previous->_next == event)
        event->_previous->_next = nullptr;
    // Searched only after event has left its predecessor. For A-B-C and SetNextEvent(C) on A, the
    // cut makes B the tail; an earlier search would find C and link it to itself.
    QORVRDeviceEvent* tail = TailEvent();
    tail->_next = event;
    event->_previous = tail;
}

QORVRDeviceEvent* QORVRDeviceEvent::TailEvent()
{
    QORVRDeviceEvent* tail = this;
    while (tail->_next)
        tail = tail->_next;
    return tail;
}

// The search starts at this event and does not compare those in front of it, so it is to be called
// on the head of a chain already sorted newest first.
QORVRDeviceEvent* QORVRDeviceEvent::AddEvent(QORVRDeviceEvent* event)
{
    if (!event || event == this)
        return this;
    // event leaves its own chain: its followers and its predecessor let go.
    event->Unlink();

    QORVRDeviceEvent* stop = this;
    QORVRDeviceEvent* last = nullptr;
    // Stops at the first stamp that is not later. With stamps 30, 20, 10 and a new 20, it passes
    // 30 and stops at the old 20, giving 30, new 20, old 20, 10.
    while (stop && stop->_timestamp > event->_timestamp) {
        last = stop;
        stop = stop->_next;
    }
    // The end was reached, so at least this event was passed and last is not null.
    if (!stop) {
        last->_next = event;
        event->_previous = last;
        return this;
    }
    event->_previous = stop->_previous;
    if (stop->_previous)
        stop->_previous->_next = event;
    event->_next = stop;
    stop->_previous = event;
    return stop == this ? event : this;
}

void QORVRDeviceEvent::ApplyDeleteToFollowers()
{
    QORVRDeviceEvent* follower = _next;
    while (follower) {
        // Read before the delete, which destroys the link along with the follower.
        QORVRDeviceEvent* after = follower->_next;
        delete follower;
        follower = after;
    }
    _next = nullptr;
}

QORVRDeviceEvent* QORVRDeviceEvent::CloneChainedList() const
{
    // The copy constructor leaves the links null, so the loop below joins each copy to the one
    // before it in both directions.
    QORVRDeviceEvent* head = new QORVRDeviceEvent(*this);
    QORVRDeviceEvent* last = head;
    for (const QORVRDeviceEvent* follower = _next; follower; follower = follower->_next) {
        QORVRDeviceEvent* copy = new QORVRDeviceEvent(*follower);
        last->_next = copy;
        copy->_previous = last;
        last = copy;
    }
    return head;
}

// The -1 for a null other counts as true in a plain condition, so callers need to compare the
// result with 1.
int QORVRDeviceEvent::IsMoreRecent(const QORVRDeviceEvent* other) const
{
    if (!other)
        return -1;
    return _timestamp > other->_timestamp ? 1 : 0;
}

int QORVRDeviceEvent::IsSynchrone(const QORVRDeviceEvent* other) const
{
    if (!other)
        return -1;
    return _timestamp == other->_timestamp ? 1 : 0;
}
