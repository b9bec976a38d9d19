#pragma once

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

    // Asks the broker again for the daemons; nothing without a device manager.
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

private:
    QORDeviceManager* _deviceManager = nullptr;
};
