// The application's view of the devices and their kinds of events.

#include "QORVRManager.h"

#include "QORBrokerClient.h"
#include "QORDeviceManager.h"

#include <cstring>

namespace {

// Texts compared as plain character strings.
bool SameText(const char* a, const char* b)
{
    // Case counts, and neither text may be null.
    return std::strcmp(a, b) == 0;
}

QORVRDeviceEvent DefaultEvent()
{
    // The cast gives the null a type, so that the constructor taking a pointer is the one chosen.
    return QORVRDeviceEvent(static_cast<const QORVRDeviceEvent*>(nullptr));
}

// One more hold on the device manager another holder already holds: the
// shared instance lives while that holder does, so the get counts one more
// holder of that same instance and creates nothing.
QORDeviceManager* TakeHoldOn(QORDeviceManager* heldByOther)
{
    return heldByOther ? QORDeviceManager::GetDeviceManager() : nullptr;
}

} // namespace

// Takes one hold on the shared instance, which the destructor or an assignment gives back.
QORVRManager::QORVRManager() : _deviceManager(QORDeviceManager::GetDeviceManager()) {}

QORVRManager::QORVRManager(const QORVRManager& other) : _deviceManager(TakeHoldOn(other._deviceManager)) {}

QORVRManager& QORVRManager::operator=(const QORVRManager& other)
{
    // The new hold first: when both name the same instance (self-assignment
    // included), giving the old one back first could end the last hold and
    // destroy the device manager.
    QORDeviceManager* taken = TakeHoldOn(other._deviceManager);
    // If this manager is the sole holder and is assigned to itself, the holds go from 1 to 2 and
    // back to 1, so the instance survives.
    if (_deviceManager)
        _deviceManager->ReleaseDeviceManager();
    // This may be null, when the other manager has no device manager; from then on this one
    // answers empty too.
    _deviceManager = taken;
    return *this;
}

// Gives back only this manager's own hold; copies keep theirs.
QORVRManager::~QORVRManager()
{
    if (_deviceManager)
        _deviceManager->ReleaseDeviceManager();
    _deviceManager = nullptr;
}

void QORVRManager::ReBuild()
{
    if (_deviceManager)
        _deviceManager->ReBuild();
}

QORRawCollint QORVRManager::GetDeviceDriverList()
{
    return _deviceManager ? _deviceManager->GetDeviceIdList() : QORRawCollint();
}

QORString QORVRManager::GetDeviceDriverName(int id)
{
    return _deviceManager ? _deviceManager->GetDeviceName(id) : QORString();
}

QORListValQORVRDeviceEvent QORVRManager::GetEventList(const QORString& eventName)
{
    return _deviceManager ? _deviceManager->GetEventList(eventName) : QORListValQORVRDeviceEvent();
}

QORListValQORVRDeviceEvent QORVRManager::GetEventList(int id)
{
    return _deviceManager ? _deviceManager->GetEventList(id) : QORListValQORVRDeviceEvent();
}

QORUnicodeString QORVRManager::GetBrokerHost()
{
    // Two things can be missing, the device manager or its broker client, and both end in the same
    // null and the same fallback answer.
    QORBrokerClient* client = _deviceManager ? _deviceManager->GetBrokerClient() : nullptr;
    return client ? client->GetBrokerHost() : QORUnicodeString("Unknown");
}

int QORVRManager::GetBrokerPort()
{
    QORBrokerClient* client = _deviceManager ? _deviceManager->GetBrokerClient() : nullptr;
    return client ? client->GetBrokerPort() : 0;
}

// Searches copies of the lists, device by device in box order, and stops at the first device with
// enough matching kinds.
QORVRDeviceEvent QORVRManager::FindEvent(QORUnicodeString deviceName, QORUnicodeString eventName, int number,
                                         unsigned char& found)
{
    // Cleared first, so that every way out except a match leaves it 0.
    found = 0;
    QORRawCollint ids = GetDeviceDriverList();
    // Positions in these lists run from 1 to Size(), both included.
    for (int i = 1; i <= ids.Size(); ++i) {
        if (!SameText(GetDeviceDriverName(ids[i]), deviceName))
            continue;
        // Latest enumerated first: walk from the end to count in enumeration order.
        QORListValQORVRDeviceEvent events = GetEventList(ids[i]);
        // The count starts afresh for each device: two devices with one matching kind each do not
        // answer a request for number 2.
        int count = 0;
        for (int e = events.Size(); e >= 1; --e) {
            if (!SameText(events[e].GetEventName(), eventName))
                continue;
            // With matching kinds at positions 5 and 2, number 1 takes position 5 and number 2
            // takes position 2. A number below 1 is never reached, so the search ends in the
            // default event.
            if (++count == number) {
                found = 1;
                // Returned by value because the list it comes from ends with this pass of the
                // loop.
                return QORVRDeviceEvent(events[e]);
            }
        }
    }
    return DefaultEvent();
}

void QORVRManager::FollowDevices(int periodMs)
{
    if (_deviceManager)
        _deviceManager->FollowDevices(periodMs);
}

int QORVRManager::GetFollowPeriod()
{
    // Without a device manager the answer is the same 0 as when following is off.
    return _deviceManager ? _deviceManager->GetFollowPeriod() : 0;
}

int QORVRManager::AddDeviceChangeCallback(QORDeviceChangeCallback callback, void* clientData)
{
    return _deviceManager ? _deviceManager->AddDeviceChangeCallback(callback, clientData) : 0;
}

void QORVRManager::RemoveDeviceChangeCallback(int callbackId)
{
    if (_deviceManager)
        _deviceManager->RemoveDeviceChangeCallback(callbackId);
}

QORVRDeviceEvent QORVRManager::FindOrAwaitEvent(QORUnicodeString deviceName, QORUnicodeString eventName, int number,
                                                unsigned char& found)
{
    found = 0;
    // With no device manager there is nobody to reserve a reference, so the caller gets the
    // default event and not one that a later device could take over.
    if (!_deviceManager)
        return DefaultEvent();
    return _deviceManager->FindOrAwaitEvent(deviceName, eventName, number, found);
}

int QORVRManager::GetEnumerationStatus()
{
    // A missing device manager is reported as an unreachable broker, so callers have one case to
    // handle for both.
    return _deviceManager ? _deviceManager->GetEnumerationStatus() : QORDeviceManager::BrokerUnreachable;
}

const char* QORVRManager::GetEnumerationStatusText(int status)
{
    // Needs no device manager, so a status can be put into words even when none is held.
    return QORDeviceManager::EnumerationStatusText(status);
}

int QORVRManager::IsDeviceListingBroken(int id)
{
    // A 0 is also the answer without a device manager, so it does not prove that the device was
    // listed in full.
    return _deviceManager ? _deviceManager->IsListingBroken(id) : 0;
}

void QORVRManager::SetBacklogBound(int maxEvents, long long maxBytes)
{
    if (_deviceManager)
        _deviceManager->SetBacklogBound(maxEvents, maxBytes);
}

long long QORVRManager::GetDroppedEventCount(const QORVRDeviceEvent& kind)
{
    // The count is looked up by the event's reference alone, so any copy of a prototype gives the
    // same answer as the prototype itself.
    return _deviceManager ? _deviceManager->GetDroppedEvents(kind.GetReference()) : 0;
}
