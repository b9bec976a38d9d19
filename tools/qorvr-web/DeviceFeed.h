#pragma once

// What feeds the device board: the host's device list and changes, and a
// device callback on every kind of every device.

#include "QORBaseUnknown.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

class DeviceBoard;
class QORNotification;
class QORVRDispatcherOnIdle;
class QORVRManager;

// Main thread only. Follows the devices as they come and go: each device
// added has its kinds subscribed; a device lost is marked lost on the
// board, and back, unmarked (its kinds keep their references, so their
// callback follows the new daemon).
class DeviceFeed : public QORBaseUnknown {
public:
    DeviceFeed(QORVRManager& manager, DeviceBoard& board);
    ~DeviceFeed() override;

    // The device list read again from the host (after a ReBuild too): new
    // devices and kinds put on the board and subscribed.
    void Refresh();
    // The changes told since the last call, applied: a Refresh, then the
    // devices lost and back marked. Outside the change callback, so that
    // subscribing never runs inside the host's own tick.
    void ApplyChanges();
    // The host's drop counts of every kind, onto the board.
    void UpdateDropped();

    void OnDeviceEvent(const char* event, void* publisherDatum, QORNotification* notification, void* clientData,
                       int callbackId);

private:
    static void OnDeviceChange(void* clientData, int change, int deviceId, const char* deviceName);

    QORVRManager& _manager;
    DeviceBoard& _board;
    QORVRDispatcherOnIdle* _dispatcher = nullptr;
    int _changeCallback = 0;
    std::set<int> _subscribed; // kind references with a callback
    std::vector<std::pair<int, std::string>> _changes; // (change, device name) not yet applied
};
