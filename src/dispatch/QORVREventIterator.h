#pragma once

#include "QORExport.h"
#include "QORListValQORVRDeviceEvent.h"

class QORDeviceManager;
class QORDispatchCycle;
class QORVRClientIterator;
class QORVRDeviceEvent;

// Polling access to device events, without a dispatcher. Built on a list of
// event kinds (the events only name their device and reference; their values
// do not matter), it follows those kinds from the thread that builds it; each
// Synchronize makes the events that arrived since the previous one walkable,
// newest first: after it, Current is the newest new event (null when nothing
// arrived) and Older walks back through the others of all the kinds.
//
// Use it on the thread that built it. It holds the shared dispatch cycle
// record without registering: dispatchers never wait for it, so an iterator
// that polls less often than the dispatchers clean may miss events.
//
// The events returned belong to this thread's copy of the pool: valid until
// its next synchronization; the caller does not destroy them. Not copyable: it
// owns its client iterator and a hold on the shared objects.
class QORVR_EXPORT QORVREventIterator {
public:
    explicit QORVREventIterator(QORListValQORVRDeviceEvent events);
    ~QORVREventIterator();
    QORVREventIterator(const QORVREventIterator&) = delete;
    QORVREventIterator& operator=(const QORVREventIterator&) = delete;

    // The client iterator's walk; null when the device manager refused the
    // kinds or there is no device manager.
    QORVRDeviceEvent* Current();
    QORVRDeviceEvent* Newest();
    QORVRDeviceEvent* Oldest();
    QORVRDeviceEvent* Older();
    QORVRDeviceEvent* Newer();

    // Tests the dispatch cycle (cleaning the shared pool when it is
    // complete), copies the new events into this thread's copy of the pool
    // and moves the windows onto what arrived since the previous call.
    // Nothing without a client iterator.
    void Synchronize();

    // The iterator behind the walk (null when refused), for diagnostics.
    QORVRClientIterator* GetClientIterator() const { return _clientIterator; }

private:
    QORVRClientIterator* _clientIterator = nullptr;
    QORDeviceManager* _deviceManager = nullptr;
    QORDispatchCycle* _cycle = nullptr;
};
