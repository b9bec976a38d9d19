#pragma once

#include "QORDeviceChange.h"
#include "QORExport.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORRawCollint.h"
#include "QORString.h"
#include "QORUnicodeString.h"
#include "QORVRDeviceEvent.h"

class QORDeviceManager;

// The application's view of the devices: which device drivers (device boxes)
// exist and what they are called, their kinds of events, where the broker
// is, and the prototype event of the n-th kind named E on the device named D,
// to hand to a dispatcher or an event iterator. It holds one hold on the
// shared device manager and forwards every call to it; the first manager,
// dispatcher or event iterator of the process creates the device manager, on
// the main thread.
//
// Every copy holds a hold of its own on the same device manager, so copies
// and assignments may be destroyed in any order. Without a device manager
// every call answers empty (see each one).
class QORVR_EXPORT QORVRManager {
public:
    QORVRManager();
    QORVRManager(const QORVRManager& other);
    QORVRManager& operator=(const QORVRManager& other);
    virtual ~QORVRManager();

    // Asks the broker again for the daemons (docs/host-integration.md);
    // nothing without a device manager.
    void ReBuild();
    // The identifiers of the device boxes, in box order.
    QORRawCollint GetDeviceDriverList();
    // The box's device name, "UnknownID" for an identifier no box has; empty
    // without a device manager.
    QORString GetDeviceDriverName(int id);
    // Copies of the prototype events of that name on all devices.
    QORListValQORVRDeviceEvent GetEventList(const QORString& eventName);
    // Copies of the prototype events of that device, the latest enumerated first.
    QORListValQORVRDeviceEvent GetEventList(int id);
    // The broker client's host; "Unknown" without device manager or broker client.
    QORUnicodeString GetBrokerHost();
    // The broker client's port; 0 without device manager or broker client.
    int GetBrokerPort();

    // A copy of the prototype of the number-th kind (from 1, in enumeration
    // order) called eventName on the first device called deviceName that has
    // that many; found = 1 then. Otherwise a default event (device driver -1,
    // no description) and found = 0.
    QORVRDeviceEvent FindEvent(QORUnicodeString deviceName, QORUnicodeString eventName, int number,
                               unsigned char& found);

    // Following devices as they come and go (docs/host-integration.md): the
    // broker is asked again every periodMs on a thread of the library and
    // the changes are applied on the main loop; 0 stops it. Main thread only.
    void FollowDevices(int periodMs);
    // 0 while the devices are not followed.
    int GetFollowPeriod();
    // Called for each device added, lost or back (QORDeviceChange.h), on the
    // main loop when following, on ReBuild's thread for a ReBuild. Returns
    // the callback's identifier, 0 when it cannot be added.
    int AddDeviceChangeCallback(QORDeviceChangeCallback callback, void* clientData);
    void RemoveDeviceChangeCallback(int callbackId);
    // As FindEvent, but when no device has that kind: a prototype with a
    // reference reserved for it, which the first daemon of that device name
    // listed later takes over (found = 0 then). Hand it to a dispatcher or an
    // event iterator like any other: its events come once the device does.
    QORVRDeviceEvent FindOrAwaitEvent(QORUnicodeString deviceName, QORUnicodeString eventName, int number,
                                      unsigned char& found);
    // How the last listing of the broker went: 0 when it was read to its end,
    // 1 when no broker answers (also without device manager), 2 when the
    // broker's list broke off, 3 when it lists more daemons than the device
    // cap. The text says it for a message.
    int GetEnumerationStatus();
    static const char* GetEnumerationStatusText(int status);
    // 1 when the device's daemon was reached but its kind listing broke off,
    // ran past its deadline or past the kind cap.
    int IsDeviceListingBroken(int id);
    // Every kind's backlog bound in the host's event pool (events pooled and
    // not yet consumed): past it the oldest events of the kind are dropped.
    // A value below 1 keeps that bound.
    void SetBacklogBound(int maxEvents, long long maxBytes);
    // The events of that kind dropped for the backlog bound so far.
    long long GetDroppedEventCount(const QORVRDeviceEvent& kind);

private:
    QORDeviceManager* _deviceManager = nullptr;
};
