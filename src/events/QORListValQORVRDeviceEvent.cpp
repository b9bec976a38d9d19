// A list of events held by value, each a copy the list owns.

#include "QORListValQORVRDeviceEvent.h"

#include "QORVRDeviceEvent.h"

namespace {

// Stands in for positions outside the list. Two such accesses in one thread give the same object,
// and the second wipes what was written through the first.
QORVRDeviceEvent& SpareEvent()
{
    thread_local QORVRDeviceEvent spare;
    spare.Copy(nullptr);
    return spare;
}

} // namespace

QORListValQORVRDeviceEvent::QORListValQORVRDeviceEvent(int initialAllocation, int) : _events(initialAllocation) {}

// The events are copied one by one: copying the pointers alone would leave two lists owning the
// same events.
QORListValQORVRDeviceEvent::QORListValQORVRDeviceEvent(const QORListValQORVRDeviceEvent& other)
    : QORCollecRoot(), _events(other.Size())
{
    Append(other);
}

QORListValQORVRDeviceEvent& QORListValQORVRDeviceEvent::operator=(const QORListValQORVRDeviceEvent& other)
{
    if (this != &other) {
        DestroyEvents();
        // DestroyEvents leaves the positions in place, holding null; they must go before the
        // copies are appended.
        _events.RemoveAll(QORCollec::KeepMemory);
        Append(other);
    }
    return *this;
}

QORListValQORVRDeviceEvent::~QORListValQORVRDeviceEvent()
{
    DestroyEvents();
}

QORVRDeviceEvent& QORListValQORVRDeviceEvent::operator[](int i)
{
    QORVRDeviceEvent* event = At(i);
    return event ? *event : SpareEvent();
}

const QORVRDeviceEvent& QORListValQORVRDeviceEvent::operator[](int i) const
{
    QORVRDeviceEvent* event = At(i);
    return event ? *event : SpareEvent();
}

void QORListValQORVRDeviceEvent::Append(const QORVRDeviceEvent& event)
{
    _events.Append(new QORVRDeviceEvent(event));
}

void QORListValQORVRDeviceEvent::Append(const QORListValQORVRDeviceEvent& other)
{
    const int count = other.Size(); // fixed first: other may be this list
    // Appending a list of 3 to itself visits positions 1 to 3 and ends at 6; the new positions are
    // not visited.
    for (int i = 1; i <= count; ++i)
        Append(*other.At(i));
}

int QORListValQORVRDeviceEvent::InsertAt(int i, const QORVRDeviceEvent& event)
{
    // Tested before the copy is made, so that a refused insertion leaves no copy without an owner.
    if (i < 1 || i > Size() + 1)
        return 0;
    return _events.InsertAt(i, new QORVRDeviceEvent(event));
}

int QORListValQORVRDeviceEvent::InsertAfter(int i, const QORVRDeviceEvent& event)
{
    // 0 inserts at the front. The upper bound also keeps i + 1 from overflowing.
    if (i < 0 || i > Size())
        return 0;
    return InsertAt(i + 1, event);
}

int QORListValQORVRDeviceEvent::Replace(int i, const QORVRDeviceEvent& event)
{
    QORVRDeviceEvent* old = At(i);
    if (!old)
        return 0;
    _events[i] = new QORVRDeviceEvent(event); // copied before the old one goes
    delete old;
    return i;
}

int QORListValQORVRDeviceEvent::RemovePosition(int i)
{
    QORVRDeviceEvent* old = At(i);
    if (!old)
        return 0;
    // The position goes first, so the list does not hold a pointer to a destroyed event.
    _events.RemovePosition(i);
    delete old;
    return 1;
}

void QORListValQORVRDeviceEvent::RemoveAll(QORCollec::MemoryHandling memory)
{
    DestroyEvents();
    _events.RemoveAll(memory);
}

// Empties the slots but keeps the positions, so Size() is unchanged; callers remove the positions
// afterwards where the list lives on.
void QORListValQORVRDeviceEvent::DestroyEvents()
{
    for (int i = Size(); i >= 1; --i) {
        delete At(i);
        _events[i] = nullptr;
    }
}
