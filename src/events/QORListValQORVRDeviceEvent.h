#pragma once

#include "QORCollecRoot.h"
#include "QORExport.h"
#include "QORRawCollPV.h"

class QORVRDeviceEvent;

// A list of events held by value: every event put in is a new copy (a new
// identifier, no followers), owned by the list and destroyed when it leaves
// the list or the list goes. Positions are 1-based.
//
// A position outside the list changes nothing: the insertions, Replace,
// RemovePosition and Swap return 0, and operator[] hands out a spare default
// event private to the calling thread, reset at each such access.
class QORVR_EXPORT QORListValQORVRDeviceEvent : public QORCollecRoot {
public:
    QORListValQORVRDeviceEvent() = default;
    // The first number is the initial allocation; the second is not used.
    explicit QORListValQORVRDeviceEvent(int initialAllocation, int unused = 0);
    QORListValQORVRDeviceEvent(const QORListValQORVRDeviceEvent& other);
    QORListValQORVRDeviceEvent& operator=(const QORListValQORVRDeviceEvent& other);
    ~QORListValQORVRDeviceEvent();

    QORVRDeviceEvent& operator[](int i);
    const QORVRDeviceEvent& operator[](int i) const;
    int Size() const { return _events.Size(); }

    void Append(const QORVRDeviceEvent& event);
    // Also when other is this list: its events are copied once each.
    void Append(const QORListValQORVRDeviceEvent& other);
    // Insert a copy at position i (1..Size()+1); return i, or 0 outside.
    int InsertAt(int i, const QORVRDeviceEvent& event);
    int InsertBefore(int i, const QORVRDeviceEvent& event) { return InsertAt(i, event); }
    // Inserts a copy at position i + 1 (i in 0..Size()); returns i + 1, or 0.
    int InsertAfter(int i, const QORVRDeviceEvent& event);
    // Destroys the event at i and puts a copy of event in its place (event
    // may be the one being replaced); returns i, or 0 outside.
    int Replace(int i, const QORVRDeviceEvent& event);
    // Destroys the event at i and removes the position; returns 1, or 0.
    int RemovePosition(int i);
    // Destroys every event, from the last to the first.
    void RemoveAll(QORCollec::MemoryHandling memory = QORCollec::FreeMemory);
    // Exchanges two positions, no copy; returns 1, or 0.
    int Swap(int i, int j) { return _events.Swap(i, j); }

private:
    QORVRDeviceEvent* At(int i) const { return static_cast<QORVRDeviceEvent*>(_events[i]); }
    void DestroyEvents();

    QORRawCollPV _events;
};
