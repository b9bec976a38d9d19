// The device board fed from the host: device changes and every kind's events.

#include "DeviceFeed.h"

#include "DeviceBoard.h"

#include "QORDeviceChange.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVRManager.h"
#include "QORVRNotification.h"

#include <string>

// Keeps a DeviceBoard in step with the host's manager. Device changes are only queued by their
// callback; ApplyChanges later rereads the device list through Refresh and then marks devices lost
// or back. Refresh also subscribes to kinds not yet subscribed, whose events reach OnDeviceEvent
// and are recorded as samples. The constructor does not read the devices already present, so
// Refresh has to be called for those.
DeviceFeed::DeviceFeed(QORVRManager& manager, DeviceBoard& board)
    : _manager(manager), _board(board), _dispatcher(new QORVRDispatcherOnIdle())
{
    _changeCallback = _manager.AddDeviceChangeCallback(&DeviceFeed::OnDeviceChange, this);
}

DeviceFeed::~DeviceFeed()
{
    // The manager holds a plain pointer to this object, so the callback must be gone before the
    // members are.
    _manager.RemoveDeviceChangeCallback(_changeCallback);
    _dispatcher->Release(); // removes the callbacks: the daemons' streams stop
}

void DeviceFeed::Refresh()
{
    QORRawCollint ids = _manager.GetDeviceDriverList();
    for (int i = 1; i <= ids.Size(); ++i) {
        const int id = ids[i];
        _board.SetDevice(id, static_cast<const char*>(_manager.GetDeviceDriverName(id)));
        QORListValQORVRDeviceEvent kinds = _manager.GetEventList(id);
        QORListValQORVRDeviceEvent unsubscribed;
        // Walking backwards restores the order of enumeration, which the board keeps for display.
        for (int k = kinds.Size(); k >= 1; --k) { // the list has the latest enumerated first
            QORVRDeviceEvent& kind = kinds[k];
            _board.SetKind(id, kind.GetReference(), static_cast<const char*>(kind.GetEventName()), kind.GetNumber());
            // Refresh runs again after each batch of changes; without this check a kind would be
            // subscribed twice and its events counted double.
            if (!_subscribed.count(kind.GetReference()))
                unsubscribed.Append(kind);
        }
        if (unsubscribed.Size() == 0)
            continue;
        // References are remembered only when the subscription succeeded, so a failed one is tried
        // again at the next Refresh.
        if (_dispatcher->AddDeviceCallback(this, unsubscribed,
                                           static_cast<QORSubscriberMethod>(&DeviceFeed::OnDeviceEvent), nullptr) > 0)
            for (int k = 1; k <= unsubscribed.Size(); ++k)
                _subscribed.insert(unsubscribed[k].GetReference());
    }
}

void DeviceFeed::UpdateDropped()
{
    QORRawCollint ids = _manager.GetDeviceDriverList();
    for (int i = 1; i <= ids.Size(); ++i) {
        QORListValQORVRDeviceEvent kinds = _manager.GetEventList(ids[i]);
        // A reference the board does not know yet is ignored there, so this can run before a
        // Refresh has added it.
        for (int k = 1; k <= kinds.Size(); ++k)
            _board.SetDropped(kinds[k].GetReference(), _manager.GetDroppedEventCount(kinds[k]));
    }
}

void DeviceFeed::OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int)
{
    auto* events = static_cast<QORVRNotification*>(notification);
    if (!events)
        return;
    // One notification can carry several events. Going from the oldest to the newer ones records
    // them in order and leaves the newest as the kind's latest.
    for (QORVRDeviceEvent* event = events->Oldest(); event; event = events->Newer()) {
        DeviceBoard::Sample sample;
        const QORTimeValue stamp = event->GetTimestamp();
        sample.time = stamp.seconds + stamp.subSeconds / 1e6;
        if (const int* values = event->GetIntegerValue())
            sample.integers.assign(values, values + event->GetIntegerSize());
        if (const int* values = event->GetBooleanValue())
            sample.booleans.assign(values, values + event->GetBooleanSize());
        if (const double* values = event->GetDoubleValue())
            sample.doubles.assign(values, values + event->GetDoubleSize());
        _board.Record(event->GetReference(), std::move(sample));
    }
}

void DeviceFeed::ApplyChanges()
{
    if (_changes.empty())
        return;
    // Comes first so that a new device is on the board before it is marked by name. The changes
    // are then applied in order of arrival: lost followed by back leaves the device not lost.
    Refresh();
    for (const auto& [change, name] : _changes)
        if (change == QORDeviceLost || change == QORDeviceBack)
            _board.SetLost(name, change == QORDeviceLost);
    _changes.clear();
}

void DeviceFeed::OnDeviceChange(void* clientData, int change, int, const char* deviceName)
{
    auto* feed = static_cast<DeviceFeed*>(clientData);
    // The name is copied into the queue, with an empty one for null, so nothing depends on the
    // caller's pointer later.
    feed->_changes.emplace_back(change, deviceName ? deviceName : "");
}
