// The host's owner of the broker client, the device boxes, the event pool and the wake-up.

#include "QORDeviceManager.h"

#include "QORBrokerClient.h"
#include "QORBrokerPort.h"
#include "QORDaemonConnection.h"
#include "QORDaemonDeviceBox.h"
#include "QORDeviceFollower.h"
#include "QORDeviceIdleDispatcher.h"
#include "QORInfoDeviceEvent.h"
#include "QORLinkTrace.h"
#include "QORMTDataPool.h"
#include "QORMainThreadMessageQueue.h"
#include "QORRef.h"
#include "QORUtilities.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"
#include "QORVRMessage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

QORDeviceManager* QORDeviceManager::_instance = nullptr;

QORResourceLock& QORDeviceManager::InstanceLock()
{
    // Made at first use, whatever the order in which the globals of the
    // program start, and never destroyed, so that a holder released late in
    // the process's exit still finds it.
    static QORResourceLock* lock = new QORResourceLock();
    return *lock;
}

// Shared instance.

QORDeviceManager* QORDeviceManager::GetDeviceManager()
{
    std::unique_lock<QORResourceLock> guard(InstanceLock());
    if (!_instance)
        _instance = new QORDeviceManager();
    else
        ++_instance->_holders;
    return _instance;
}

void QORDeviceManager::ReleaseDeviceManager()
{
    std::unique_lock<QORResourceLock> guard(InstanceLock());
    if (_holders-- == 1) {
        _instance = nullptr;
        delete this;
    }
}

namespace {

std::atomic<int> maxDevicesSetting{0};

// This thread's WakeUpHold nesting and the manager whose wake-up it owes.
thread_local int wakeUpHolds = 0;
thread_local QORDeviceManager* wakeUpOwedBy = nullptr;

// Below this a period would have the host ask the broker more often than it
// could answer.
constexpr int MinimumFollowPeriodMs = 100;

// Stops a box's connection thread (and waits for it), then gives back the
// holder's reference.
void DestroyBox(QORRef<QORDeviceBox> box)
{
    if (box)
        box->Destroy();
}

} // namespace

QORDeviceManager::QORDeviceManager()
{
    _eventPool = std::make_unique<QORMTDataPool>();
    _brokerClient = std::make_unique<QORBrokerClient>();
    if (!RunListing(true)) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Connection to the Broker failed !");
        TraceBrokerConnectCause();
    }
    _idleDispatcher = new QORDeviceIdleDispatcher(this);
    _messageQueue = std::make_unique<QORMainThreadMessageQueue>(nullptr);
    _messageQueue->ReactFromMainLoop();
    _messageQueue->SetPolicy(0);
    _messageQueue->SetDestinationCommand(_idleDispatcher);
    {
        std::lock_guard<QORMutex> guard(_flagMutex);
        _messageAllowed = 1;
    }
    _lastTimeStamp = QORTimeValue{0, 0};
}

QORDeviceManager::~QORDeviceManager()
{
    // The follower first: its round may still be listing daemons.
    _follower.reset();
    _retiredFollower.reset();
    // Each box stops its connection thread and waits for it before it goes,
    // so no thread hands events to what follows.
    while (_deviceBoxes.Size() > 0) {
        DestroyBox(QORRef<QORDeviceBox>::Adopt(_deviceBoxes[1]));
        _deviceBoxes.RemovePosition(1);
        _deviceIds.RemovePosition(1);
    }
    _brokerClient.reset();
    _eventPool.reset();
    if (_idleDispatcher) {
        _idleDispatcher->Disconnect();
        _idleDispatcher->RequestDelayedDestruction();
        _idleDispatcher = nullptr;
    }
    if (_messageQueue) {
        _messageQueue->CeaseReactingFromMainLoop();
        _messageQueue.reset();
    }
}

void QORDeviceManager::SetReading(int reading)
{
    QORDaemonConnection::SetReading(reading);
}

int QORDeviceManager::GetReading()
{
    return QORDaemonConnection::GetReading();
}

// Settings and status.

const char* QORDeviceManager::EnumerationStatusText(int status)
{
    switch (status) {
    case EnumerationComplete:
        return "the broker's list was read to its end";
    case BrokerUnreachable:
        return "no broker answers";
    case BrokerListBroken:
        return "the broker's list broke off";
    case TooManyDevices:
        return "the broker lists more daemons than the device cap";
    default:
        return "unknown";
    }
}

void QORDeviceManager::SetMaxDevices(int maxDevices)
{
    maxDevicesSetting.store(maxDevices >= 1 ? maxDevices : 0);
}

int QORDeviceManager::SetBrokerAddress(const char* host, int port)
{
    return QORSetBrokerClientAddress(host, port);
}

int QORDeviceManager::GetMaxDevices()
{
    const int set = maxDevicesSetting.load();
    return set >= 1 ? set : DefaultMaxDevices;
}

void QORDeviceManager::SetBacklogBound(int maxEvents, long long maxBytes)
{
    if (_eventPool)
        _eventPool->SetBacklogBound(maxEvents, maxBytes);
}

long long QORDeviceManager::GetDroppedEvents(int reference)
{
    return _eventPool ? _eventPool->GetDroppedEvents(reference) : 0;
}

int QORDeviceManager::IsListingBroken(int id)
{
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    auto* box = static_cast<QORDaemonDeviceBox*>(FindBox(id));
    return box && box->IsListingBroken() ? 1 : 0;
}

// Listing the daemons: the broker's list, the new daemons' boxes made and
// their kinds listed together, then what changed applied in one step.

void QORDeviceManager::CollectDaemonCB(void* owner, char* name, char* host, int port)
{
    auto* round = static_cast<ListingRound*>(owner);
    round->records.push_back(DaemonRecord{name ? name : "", host ? host : "", port});
}

void QORDeviceManager::ListDaemons(ListingRound& round)
{
    round.records.clear();
    const int listed = _brokerClient ? _brokerClient->EnumerateBounded(&round, &CollectDaemonCB, GetMaxDevices())
                                     : QORBrokerClient::NoBroker;
    switch (listed) {
    case QORBrokerClient::ListComplete:
        round.status = EnumerationComplete;
        break;
    case QORBrokerClient::ListTooLong:
        round.status = TooManyDevices;
        break;
    case QORBrokerClient::ListBroken:
        round.status = BrokerListBroken;
        break;
    default:
        round.status = BrokerUnreachable;
        break;
    }
    _enumerationStatus.store(round.status);
    if (round.status != EnumerationComplete)
        round.records.clear();
}

void QORDeviceManager::BuildNewBoxes(ListingRound& round, bool inherit)
{
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    for (const DaemonRecord& record : round.records) {
        if (FindRunningBox(record.name.c_str(), record.host.c_str(), record.port))
            continue;
        auto* box = QORDaemonDeviceBox::MakeUnlisted(this, QORString(record.name.c_str()), record.port,
                                                     record.host.c_str());
        if (inherit) {
            if (QORDaemonDeviceBox* lost = FindLostBox(record.name))
                box->InheritReferences(lost->GetKindReferences());
            else if (auto absent = _absentDevices.find(record.name); absent != _absentDevices.end())
                box->InheritReferences(absent->second);
        }
        round.built.push_back(box);
    }
}

void QORDeviceManager::ListKindsTogether(std::vector<QORDaemonDeviceBox*>& boxes, const std::atomic<int>* cancel)
{
    const long long deadlineMs = QORGetCurrentMilliseconds() + QORDaemonConnection::GetListingDeadline();
    for (QORDaemonDeviceBox* box : boxes)
        box->StartListing();
    // Every box, reached or not: its kinds (the lost kind at least) get
    // their references here, box after box.
    for (QORDaemonDeviceBox* box : boxes)
        box->FinishListing(deadlineMs, cancel);
}

std::vector<QORDeviceManager::DeviceChange> QORDeviceManager::ApplyListing(ListingRound& round, bool keepUnreached)
{
    std::vector<DeviceChange> changes;
    // A broker that cannot be asked changes no box; a stream's loss is
    // still news.
    if (round.status != EnumerationComplete) {
        DiscardBoxes(round.built);
        ReportLossesAndReturns(changes);
        return changes;
    }
    for (int i = 1; i <= _deviceBoxes.Size(); ++i)
        static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i])->SetPresent(0);
    for (const DaemonRecord& record : round.records)
        IsNewDaemon(record.name.c_str(), record.host.c_str(), record.port); // marks the boxes still listed
    for (QORDaemonDeviceBox*& box : round.built) {
        // Listed meanwhile by another listing, or (while following) a daemon
        // that did not answer its listing: tried again at the next round.
        const bool broken = box->IsUnreached() || box->IsListingBroken();
        if (!IsNewDaemon(box->GetDeviceName(), box->GetHost(), box->GetPort()) || (!keepUnreached && broken))
            continue;
        AdoptBox(box, changes);
        box = nullptr;
    }
    DiscardBoxes(round.built);
    DropAbsentBoxes(changes);
    ReportLossesAndReturns(changes);
    return changes;
}

// Adds the new box; a lost box of the same name makes way for it. Kinds
// subscribed by reference (an inherited one) start the new daemon's stream.
void QORDeviceManager::AdoptBox(QORDaemonDeviceBox* box, std::vector<DeviceChange>& changes)
{
    const std::string name = static_cast<const char*>(box->GetDeviceName());
    QORDaemonDeviceBox* predecessor = FindLostBox(name);
    const bool departed = _departedDevices.count(name) != 0;
    AddDeviceBox(box);
    box->SetPresent(1);
    if (predecessor) {
        _reportedLost.erase(predecessor->GetID());
        RemoveDeviceBox(predecessor);
    }
    ForgetAbsentDevice(name);
    changes.push_back(DeviceChange{predecessor || departed ? QORDeviceBack : QORDeviceAdded, box->GetID(), name});
    std::unique_lock<QORResourceLock> subscriptions(_subscriptionLock);
    for (QORVRDeviceEvent* kind = box->GetProtoEvents(); kind; kind = kind->NextEvent())
        if (_subscribedReferences.Locate(kind->GetReference()))
            box->Subscribe(kind);
}

// Boxes the broker no longer lists go; while following, their kinds'
// references wait for the device's return.
void QORDeviceManager::DropAbsentBoxes(std::vector<DeviceChange>& changes)
{
    for (int i = 1; i <= _deviceBoxes.Size();) {
        auto* box = static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i]);
        if (box->IsPresent()) {
            ++i;
            continue;
        }
        const std::string name = static_cast<const char*>(box->GetDeviceName());
        if (_following.load() && static_cast<int>(_absentDevices.size()) < GetMaxDevices()) {
            // Merged: kinds awaited under that name and not declared stay awaited.
            KindReferences& kept = _absentDevices[name];
            for (const auto& kind : box->GetKindReferences()) {
                kept[kind.first] = kind.second;
                _absentReferences.insert(kind.second);
            }
            _departedDevices.insert(name);
        }
        if (!_reportedLost.erase(box->GetID()))
            changes.push_back(DeviceChange{QORDeviceLost, box->GetID(), name});
        RemoveDeviceBox(box);
    }
}

// A stream's loss is reported once; the box's next record brings it back.
void QORDeviceManager::ReportLossesAndReturns(std::vector<DeviceChange>& changes)
{
    for (int i = 1; i <= _deviceBoxes.Size(); ++i) {
        auto* box = static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i]);
        const std::string name = static_cast<const char*>(box->GetDeviceName());
        const bool reported = _reportedLost.count(box->GetID()) != 0;
        if (box->IsLost() && !reported) {
            _reportedLost.insert(box->GetID());
            changes.push_back(DeviceChange{QORDeviceLost, box->GetID(), name});
        } else if (!box->IsLost() && reported) {
            _reportedLost.erase(box->GetID());
            changes.push_back(DeviceChange{QORDeviceBack, box->GetID(), name});
        }
    }
}

void QORDeviceManager::DiscardBoxes(std::vector<QORDaemonDeviceBox*>& boxes)
{
    for (QORDaemonDeviceBox* box : boxes)
        DestroyBox(QORRef<QORDeviceBox>::Adopt(box));
    boxes.clear();
}

void QORDeviceManager::TraceListingFailure(int status)
{
    if (status == TooManyDevices) {
        char line[128];
        std::snprintf(line, sizeof line, "QORDeviceManager: the broker lists more than %d daemons: list refused",
                      GetMaxDevices());
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, line);
        return;
    }
    QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Connection to the Broker failed !");
    TraceBrokerConnectCause();
}

// The line above is the one peers' logs and scripts know; the cause follows on
// its own line.
void QORDeviceManager::TraceBrokerConnectCause()
{
    const char* cause = _brokerClient ? _brokerClient->GetConnectFailText() : "";
    if (!*cause)
        return;
    const QORUnicodeString host = _brokerClient->GetBrokerHost();
    char line[192];
    std::snprintf(line, sizeof line, "QORDeviceManager: the broker at %s port %d is not reached (%s)",
                  static_cast<const char*>(host), _brokerClient->GetBrokerPort(), cause);
    QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, line);
}

int QORDeviceManager::RunListing(bool keepUnreached)
{
    ListingRound round;
    ListDaemons(round);
    if (round.status != EnumerationComplete)
        return 0;
    const bool inherit = _following.load() != 0 || !_absentDevices.empty();
    BuildNewBoxes(round, inherit);
    ListKindsTogether(round.built);
    std::vector<DeviceChange> changes;
    {
        std::unique_lock<QORResourceLock> guard(_deviceLock);
        changes = ApplyListing(round, keepUnreached);
    }
    NotifyChanges(changes);
    return 1;
}

void QORDeviceManager::ReBuild()
{
    if (!_brokerClient) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "QORDeviceManager::ReBuild error");
        return;
    }
    if (!RunListing(true))
        TraceListingFailure(_enumerationStatus.load());
}

// Following.

void QORDeviceManager::FollowDevices(int periodMs)
{
    _retiredFollower.reset();
    if (_applyingFollowRound && _follower) {
        _follower->Retire();
        _retiredFollower = std::move(_follower);
    }
    _follower.reset();
    _following.store(periodMs > 0 ? 1 : 0);
    if (periodMs > 0)
        _follower = std::make_unique<QORDeviceFollower>(this, std::max(periodMs, MinimumFollowPeriodMs));
}

int QORDeviceManager::GetFollowPeriod() const
{
    return _follower ? _follower->GetPeriodMs() : 0;
}

void QORDeviceManager::PrepareFollowRound()
{
    ListDaemons(_followRound);
    if (_followRound.status != EnumerationComplete)
        return;
    BuildNewBoxes(_followRound, true);
    ListKindsTogether(_followRound.built, &_followCancelled);
}

void QORDeviceManager::ResetFollowCancel()
{
    _followCancelled.store(0);
    if (_brokerClient)
        _brokerClient->ResetCancel();
}

void QORDeviceManager::CancelFollowRound()
{
    _followCancelled.store(1);
    if (_brokerClient)
        _brokerClient->CancelEnumeration();
}

void QORDeviceManager::ApplyFollowRound()
{
    const int status = _followRound.status;
    std::vector<DeviceChange> changes;
    {
        std::unique_lock<QORResourceLock> guard(_deviceLock);
        changes = ApplyListing(_followRound, false);
    }
    // A broker that cannot be asked changes nothing: traced once, until it answers.
    static_assert(EnumerationComplete == 0);
    if (status != EnumerationComplete && _lastFollowStatus == EnumerationComplete)
        TraceListingFailure(status);
    _lastFollowStatus = status;
    _applyingFollowRound = true;
    NotifyChanges(changes);
    _applyingFollowRound = false;
}

void QORDeviceManager::DiscardFollowRound()
{
    DiscardBoxes(_followRound.built);
}

// Change callbacks.

int QORDeviceManager::AddDeviceChangeCallback(QORDeviceChangeCallback callback, void* clientData)
{
    if (!callback)
        return 0;
    std::lock_guard<QORMutex> guard(_callbackMutex);
    const int id = _nextCallbackId++;
    _changeCallbacks.push_back(ChangeCallback{id, callback, clientData});
    return id;
}

void QORDeviceManager::RemoveDeviceChangeCallback(int callbackId)
{
    std::lock_guard<QORMutex> guard(_callbackMutex);
    _changeCallbacks.erase(std::remove_if(_changeCallbacks.begin(), _changeCallbacks.end(),
                                          [&](const ChangeCallback& entry) { return entry.id == callbackId; }),
                           _changeCallbacks.end());
}

// Each callback is looked up again before its call: one removed by an
// earlier callback of the same dispatch is not called.
void QORDeviceManager::NotifyChanges(const std::vector<DeviceChange>& changes)
{
    for (const DeviceChange& change : changes) {
        std::vector<int> ids;
        {
            std::lock_guard<QORMutex> guard(_callbackMutex);
            for (const ChangeCallback& entry : _changeCallbacks)
                ids.push_back(entry.id);
        }
        for (int id : ids) {
            ChangeCallback call{0, nullptr, nullptr};
            {
                std::lock_guard<QORMutex> guard(_callbackMutex);
                for (const ChangeCallback& entry : _changeCallbacks)
                    if (entry.id == id)
                        call = entry;
            }
            if (call.callback)
                call.callback(call.clientData, change.change, change.deviceId, change.deviceName.c_str());
        }
    }
}

// Awaited kinds.

QORVRDeviceEvent QORDeviceManager::FindOrAwaitEvent(const char* deviceName, const char* eventName, int number,
                                                    unsigned char& found)
{
    found = 0;
    const std::string device = deviceName ? deviceName : "";
    const char* kindName = eventName ? eventName : "Unnamed";
    const std::string key = std::string(kindName) + "#" + std::to_string(number);
    std::unique_lock<QORResourceLock> guard(_deviceLock);
    for (int i = 1; i <= _deviceBoxes.Size(); ++i) {
        if (std::strcmp(_deviceBoxes[i]->GetDeviceName(), device.c_str()) != 0)
            continue;
        for (QORVRDeviceEvent* event = _deviceBoxes[i]->GetProtoEvents(); event; event = event->NextEvent()) {
            if (std::strcmp(event->GetEventName(), kindName) == 0 && event->GetNumber() == number) {
                found = 1;
                return QORVRDeviceEvent(*event);
            }
        }
    }
    KindReferences& awaited = _absentDevices[device];
    auto known = awaited.find(key);
    const int reference = known != awaited.end() ? known->second : NewReference();
    awaited[key] = reference;
    _absentReferences.insert(reference);
    QORInfoDeviceEvent description;
    description.SetInfoType(kindName, number);
    return QORVRDeviceEvent(-1, reference, QORTimeValue{0, 0}, nullptr, &description);
}

void QORDeviceManager::ForgetAbsentDevice(const std::string& name)
{
    _departedDevices.erase(name);
    auto absent = _absentDevices.find(name);
    if (absent == _absentDevices.end())
        return;
    for (const auto& kind : absent->second)
        _absentReferences.erase(kind.second);
    _absentDevices.erase(absent);
}

// Boxes.

int QORDeviceManager::IsNewDaemon(const char* name, const char* host, int port)
{
    QORDaemonDeviceBox* box = FindRunningBox(name, host, port);
    if (!box)
        return 1;
    box->SetPresent(1);
    return 0;
}

QORDaemonDeviceBox* QORDeviceManager::FindRunningBox(const char* name, const char* host, int port)
{
    for (int i = 1; i <= _deviceBoxes.Size(); ++i) {
        auto* box = static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i]);
        // A box whose daemon was lost stands for no running process: a daemon
        // listed at its address now is a new one (a restarted daemon takes
        // the port of its predecessor), which knows none of the box's
        // references. It gets a box of its own and the old one goes.
        if (box->GetDeviceName() == name && box->GetPort() == port &&
            std::strcmp(box->GetHost(), host ? host : "") == 0 && !box->IsLost())
            return box;
    }
    return nullptr;
}

QORDaemonDeviceBox* QORDeviceManager::FindLostBox(const std::string& name)
{
    for (int i = 1; i <= _deviceBoxes.Size(); ++i) {
        auto* box = static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i]);
        if (box->IsLost() && box->GetDeviceName() == name.c_str())
            return box;
    }
    return nullptr;
}

void QORDeviceManager::AddDeviceBox(QORDeviceBox* box)
{
    if (!box || _deviceBoxes.Locate(box))
        return;
    _deviceBoxes.Append(box);
    _deviceIds.Append(box->GetID());
    for (QORVRDeviceEvent* kind = box->GetProtoEvents(); kind; kind = kind->NextEvent())
        _boxByReference[kind->GetReference()] = box;
}

void QORDeviceManager::RemoveDeviceBox(QORDeviceBox* box)
{
    const int position = box ? _deviceBoxes.Locate(box) : 0;
    if (!position)
        return;
    // A successor that took over a reference keeps it.
    for (QORVRDeviceEvent* kind = box->GetProtoEvents(); kind; kind = kind->NextEvent()) {
        auto entry = _boxByReference.find(kind->GetReference());
        if (entry != _boxByReference.end() && entry->second == box)
            _boxByReference.erase(entry);
    }
    DestroyBox(QORRef<QORDeviceBox>::Adopt(box));
    _deviceBoxes.RemovePosition(position);
    _deviceIds.RemovePosition(position);
}

QORDeviceBox* QORDeviceManager::FindBox(int id)
{
    const int position = _deviceIds.Locate(id);
    return position ? _deviceBoxes[position] : nullptr;
}

QORDeviceBox* QORDeviceManager::FindBoxOfReference(int reference)
{
    auto entry = _boxByReference.find(reference);
    return entry == _boxByReference.end() ? nullptr : entry->second;
}

int QORDeviceManager::IsKnownKind(QORVRDeviceEvent* event)
{
    const int id = event->GetDeviceDriverID();
    if (QORDeviceBox* box = FindBox(id))
        return box->IsHandled(event);
    // A prototype of a box that has gone (its device came back in another
    // box) or a reserved one (-1): known by its reference alone.
    if (id != -1 && (id < 0 || id >= QORDeviceBox::GetNumber()))
        return 0;
    if (QORDeviceBox* box = FindBoxOfReference(event->GetReference()))
        return box->IsHandled(event);
    return _absentReferences.count(event->GetReference()) ? 1 : 0;
}

QORRawCollint QORDeviceManager::GetDeviceIdList()
{
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    return _deviceIds;
}

QORString QORDeviceManager::GetDeviceName(int id)
{
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    QORDeviceBox* box = FindBox(id);
    return box ? box->GetDeviceName() : QORString("UnknownID");
}

QORListValQORVRDeviceEvent QORDeviceManager::GetEventList(const QORString& eventName)
{
    QORListValQORVRDeviceEvent events;
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    for (int i = 1; i <= _deviceBoxes.Size(); ++i)
        for (QORVRDeviceEvent* event = _deviceBoxes[i]->GetProtoEvents(); event; event = event->NextEvent())
            if (event->GetEventName() == eventName)
                events.Append(*event);
    return events;
}

QORListValQORVRDeviceEvent QORDeviceManager::GetEventList(int id)
{
    QORListValQORVRDeviceEvent events;
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    if (QORDeviceBox* box = FindBox(id))
        for (QORVRDeviceEvent* event = box->GetProtoEvents(); event; event = event->NextEvent())
            events.Append(*event);
    return events;
}

QORBrokerClient* QORDeviceManager::GetBrokerClient()
{
    return _brokerClient.get();
}

QORDeviceIdleDispatcher* QORDeviceManager::GetIdleDispatcher()
{
    return _idleDispatcher;
}

void QORDeviceManager::CleanPool()
{
    if (_eventPool)
        _eventPool->Clean();
}

int QORDeviceManager::DefineModifier(QORBaseUnknown* instance, QORDeviceFieldModifier method,
                                     QORVRDeviceEvent* event)
{
    if (!event)
        return 0;
    // The write side: the modifier lives in the prototype's description,
    // which the readers of the event lists copy.
    std::unique_lock<QORResourceLock> guard(_deviceLock);
    QORDeviceBox* box = FindBox(event->GetDeviceDriverID());
    if (!box || !box->IsHandled(event))
        return 0;
    box->DefineModifier(instance, method, event);
    return 1;
}

// Subscriptions.

QORVRClientIterator* QORDeviceManager::CreateClientIterator(QORListValQORVRDeviceEvent& events,
                                                            unsigned int threadId)
{
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    for (int i = 1; i <= events.Size(); ++i)
        if (!IsKnownKind(&events[i]))
            return nullptr;
    // The iterator is on the pool before its kinds are subscribed: a stream
    // that starts (or reports its daemon lost) at once then loses no event
    // to a thread that has no pool copy yet.
    auto* iterator = new QORVRClientIterator(_eventPool.get(), events, threadId);
    for (int i = 1; i <= events.Size(); ++i)
        Subscribe(&events[i]);
    return iterator;
}

void QORDeviceManager::DeleteClientIterator(QORVRClientIterator* iterator)
{
    if (!iterator)
        return;
    std::shared_lock<QORResourceLock> guard(_deviceLock);
    QORListValQORVRDeviceEvent followed = iterator->GetEventsToParse();
    delete iterator;
    for (int i = 1; i <= followed.Size(); ++i)
        UnSubscribe(&followed[i]);
}

int QORDeviceManager::Subscribe(QORVRDeviceEvent* event)
{
    if (event) {
        const int reference = event->GetReference();
        if (reference < 0 || reference >= _nextReference.load()) {
            QORVRDaemonTrace().TraPutLN("QORDeviceManager: Subscribe: invalid event");
            return 0;
        }
    }
    std::unique_lock<QORResourceLock> guard(_subscriptionLock);
    if (!event)
        return 1;
    const int position = _subscribedReferences.Locate(event->GetReference());
    if (position) {
        ++_subscriptionCounts[position];
        return 1;
    }
    _subscribedReferences.Append(event->GetReference());
    _subscriptionCounts.Append(1);
    // By reference: a kind whose device came back is another box's now.
    if (QORDeviceBox* box = FindBoxOfReference(event->GetReference()))
        box->Subscribe(event);
    return 1;
}

int QORDeviceManager::UnSubscribe(QORVRDeviceEvent* event)
{
    if (event) {
        const int reference = event->GetReference();
        if (reference < 0 || reference >= _nextReference.load()) {
            QORVRDaemonTrace().TraPutLN("QORDeviceManager: UnSubscribe: invalid event");
            return 0;
        }
    }
    std::unique_lock<QORResourceLock> guard(_subscriptionLock);
    if (!event)
        return 1;
    const int position = _subscribedReferences.Locate(event->GetReference());
    if (!position)
        return 1;
    if (--_subscriptionCounts[position] > 0)
        return 1;
    _subscribedReferences.RemovePosition(position);
    _subscriptionCounts.RemovePosition(position);
    if (QORDeviceBox* box = FindBoxOfReference(event->GetReference()))
        box->UnSubscribe(event);
    return 1;
}

// The event path.

int QORDeviceManager::NewReference()
{
    return _nextReference.fetch_add(1);
}

QORTimeValue QORDeviceManager::NextTimeStamp(QORTimeValue last, QORTimeValue now)
{
    if (last == QORTimeValue{0, 0})
        return now;
    if (now.seconds < last.seconds)
        return QORTimeValue{last.seconds, last.subSeconds + 1};
    if (now.seconds == last.seconds && now.subSeconds <= last.subSeconds)
        return QORTimeValue{now.seconds, last.subSeconds + 1};
    return now;
}

void QORDeviceManager::AddEvent(QORVRDeviceEvent* event)
{
    bool post = false;
    {
        std::lock_guard<QORMutex> arrival(_arrivalMutex);
        if (!event)
            return;
        QORTimeValue now;
        QORGetCurrentTime(&now);
        now = NextTimeStamp(_lastTimeStamp, now);
        event->ResetTimeStamp(&now);
        _lastTimeStamp = now;
        // The pool owns the event from here on.
        if (_eventPool)
            _eventPool->AddEvent(event);
        else
            delete event;
        std::lock_guard<QORMutex> guard(_flagMutex);
        if (_messageAllowed > 0) {
            _messageAllowed = 0;
            post = true;
        }
    }
    // Posted once the arrival mutex is let go: the post (a message and the
    // wake-up of the main thread) would hold up every other connection
    // thread, and the flag already makes it the only one of its cycle.
    if (!post || !_messageQueue)
        return;
    if (wakeUpHolds > 0)
        wakeUpOwedBy = this;
    else
        PostCycleWakeUp();
}

void QORDeviceManager::PostCycleWakeUp()
{
    if (!PostWakeUp())
        AllowMessage();
}

// The manager outlives the hold: it joins every connection thread before it goes.
QORDeviceManager::WakeUpHold::WakeUpHold()
{
    ++wakeUpHolds;
}

QORDeviceManager::WakeUpHold::~WakeUpHold()
{
    if (--wakeUpHolds > 0 || !wakeUpOwedBy)
        return;
    QORDeviceManager* manager = wakeUpOwedBy;
    wakeUpOwedBy = nullptr;
    manager->PostCycleWakeUp();
}

int QORDeviceManager::PostWakeUp()
{
    const auto message = QORRef<QORVRMessage>::Adopt(new (std::nothrow) QORVRMessage());
    if (!message)
        return 0;
    message->SetStatus(0);
    // The queue takes a reference of its own.
    return _messageQueue->PutMsg(message.Get()) == 0 ? 1 : 0;
}

void QORDeviceManager::AllowMessage()
{
    std::lock_guard<QORMutex> guard(_flagMutex);
    _messageAllowed = 1;
}
