// The dispatcher: device callbacks registered per list of kinds, called with their new events.

#include "QORVRDispatcher.h"

#include "QORDeviceBoxDispatcher.h"
#include "QORDeviceManager.h"
#include "QORDispatchCycle.h"
#include "QORMetaClass.h"
#include "QORNotification.h"
#include "QORRessourceDispenser.h"
#include "QORThreads.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"
#include "QORVRNotification.h"

#include <algorithm>

namespace {

const char* const kClassName = "QORVRDispatcher";

template <class T>
void ErasePosition(std::vector<T>& array, int position)
{
    array.erase(array.begin() + (position - 1));
}

bool Contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

QORVRDispatcher::QORVRDispatcher()
    : _deviceManager(QORDeviceManager::GetDeviceManager()),
      _cycle(QORDispatchCycle::GetDispatchCycle()),
      _threadId(QORThreads::GetCurrentThreadId()),
      _dispenser(QORRef<QORRessourceDispenser>::Adopt(QORRessourceDispenser::GetDispenser()))
{
    if (_dispenser)
        AddCallback(this, _dispenser.Get(), QORRessourceDispenser::QORVR_FOCUS(),
                    static_cast<QORSubscriberMethod>(&QORVRDispatcher::ManageFocusEvent), nullptr);
    if (_cycle)
        _cycleIdentifier = _cycle->RegisterDispatcher();
}

QORVRDispatcher::~QORVRDispatcher()
{
    // Each removal lets the other dispatchers hand the kinds on and tell
    // their callbacks. Nothing runs any more: no removal waits.
    _removalsPending.clear();
    while (_callbackIds.Size() > 0)
        RemoveDeviceCallbackAt(1);
    if (_dispenser) {
        RemoveSubscriberCallbacks(this, _dispenser.Get());
        _dispenser.Reset();
    }
    if (_cycle)
        _cycle->UnregisterDispatcher(_cycleIdentifier);
    if (_deviceManager) {
        _deviceManager->ReleaseDeviceManager();
        _deviceManager = nullptr;
    }
    if (_cycle) {
        _cycle->ReleaseDispatchCycle();
        _cycle = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Device callbacks

int QORVRDispatcher::AddDeviceCallback(QORBaseUnknown* subscriber, QORListValQORVRDeviceEvent& events,
                                       QORSubscriberMethod method, void* clientData)
{
    // A callback that follows no kind could never be called, and its
    // iterator, synchronizing nothing, would starve the others when first.
    if (!_deviceManager || !subscriber || events.Size() == 0)
        return 0;
    QORVRClientIterator* iterator = _deviceManager->CreateClientIterator(events, _threadId);
    if (!iterator)
        return 0;
    auto holder = QORRef<QORDeviceBoxDispatcher>::Adopt(new QORDeviceBoxDispatcher());
    const int id =
        AddCallback(subscriber, holder.Get(), QORDeviceBoxDispatcher::QORVR_DEVICE_EVENT(), method, clientData);
    if (id <= 0) {
        holder.Reset();
        _deviceManager->DeleteClientIterator(iterator);
        return id;
    }
    _callbackIds.Append(id);
    _focusCallbackIds.Append(0);
    _subscribers.push_back(subscriber);
    _holders.push_back(std::move(holder));
    _clientIterators.push_back(iterator);

    if (_dispenser) {
        _dispenser->AddUser(id);
        for (int i = 1; i <= events.Size(); ++i)
            _dispenser->AddUserRessource(id, events[i].GetReference());
        _dispenser->GiveFocus(id);
        _dispenser->SendFocusEvent();
    }
    return id;
}

void QORVRDispatcher::RemoveDeviceCallback(int callbackId)
{
    if (!_deviceManager)
        return;
    const int position = _callbackIds.Locate(callbackId);
    if (!position)
        return;
    // The running callback's notification walks its iterator, and its
    // holder is dispatching: both go when the call returns.
    if (IsRunning(callbackId)) {
        if (!Contains(_removalsPending, callbackId))
            _removalsPending.push_back(callbackId);
        return;
    }
    RemoveDeviceCallbackAt(position);
}

void QORVRDispatcher::RemoveDeviceCallbackAt(int position)
{
    const int callbackId = _callbackIds[position];
    const size_t index = static_cast<size_t>(position - 1);
    if (_focusCallbackIds[position] != 0)
        RemoveFocusCallback(_focusCallbackIds[position]);

    RemoveCallback(_subscribers[index], _holders[index].Get(), callbackId);
    _holders[index].Reset();
    if (_deviceManager)
        _deviceManager->DeleteClientIterator(_clientIterators[index]);

    _callbackIds.RemovePosition(position);
    _focusCallbackIds.RemovePosition(position);
    ErasePosition(_subscribers, position);
    ErasePosition(_holders, position);
    ErasePosition(_clientIterators, position);

    if (_dispenser) {
        _dispenser->RemoveUser(callbackId);
        _dispenser->SendFocusEvent();
    }
}

bool QORVRDispatcher::IsRunning(int callbackId) const
{
    return Contains(_running, callbackId);
}

bool QORVRDispatcher::IsRemovalPending(int callbackId) const
{
    return !_removalsPending.empty() && Contains(_removalsPending, callbackId);
}

// ---------------------------------------------------------------------------
// Focus callbacks and constraints

int QORVRDispatcher::AddFocusCallback(int callbackId, QORSubscriberMethod method, void* clientData)
{
    if (!_deviceManager)
        return 0;
    const int position = _callbackIds.Locate(callbackId);
    if (!position)
        return 0;
    const size_t index = static_cast<size_t>(position - 1);
    QORBaseUnknown* subscriber = _subscribers[index];
    QORDeviceBoxDispatcher* holder = _holders[index].Get();
    if (!subscriber || !holder)
        return 0;
    const int focusId =
        AddCallback(subscriber, holder, QORDeviceBoxDispatcher::QORVR_FOCUS_CHANGE(), method, clientData);
    if (focusId > 0) {
        // Only one focus callback is recorded: the one it replaces would go
        // on being called with no identifier left to remove it by.
        const int previous = _focusCallbackIds[position];
        if (previous != 0)
            RemoveCallback(subscriber, holder, previous);
        _focusCallbackIds[position] = focusId;
    }
    return focusId;
}

void QORVRDispatcher::RemoveFocusCallback(int focusCallbackId)
{
    if (!_deviceManager || focusCallbackId == 0)
        return;
    const int position = _focusCallbackIds.Locate(focusCallbackId);
    if (!position)
        return;
    const size_t index = static_cast<size_t>(position - 1);
    RemoveCallback(_subscribers[index], _holders[index].Get(), focusCallbackId);
    _focusCallbackIds[position] = 0;
}

void QORVRDispatcher::AddAccessConstraint(int callbackId1, int callbackId2)
{
    if (!_dispenser)
        return;
    _dispenser->AddConstraint(callbackId1, callbackId2);
    _dispenser->SendFocusEvent();
}

void QORVRDispatcher::RemoveAccessConstraints(int callbackId1, int callbackId2)
{
    if (!_dispenser)
        return;
    _dispenser->RemoveConstraint(callbackId1, callbackId2);
    _dispenser->SendFocusEvent();
}

// ---------------------------------------------------------------------------
// Dispatch

void QORVRDispatcher::Dispatch()
{
    // Before this dispatcher's own synchronization: the cleaning it may run
    // only destroys events every dispatcher has had the chance to see.
    if (_cycle)
        _cycle->MarkDispatched(_cycleIdentifier);
    if (_clientIterators.empty())
        return;
    // A callback may give up the last reference to this dispatcher.
    const QORRef<QORVRDispatcher> kept = QORRef<QORVRDispatcher>::KeepAlive(this);
    // All iterators belong to this thread's copy: one call refreshes it for all.
    _clientIterators.front()->Synchronize();
    // The count is read again at every step: callbacks may add and remove.
    for (int position = 1; position <= _callbackIds.Size(); ++position) {
        // One whose removal waits for its running call is left alone (a
        // callback that runs the main loop can dispatch from inside).
        if (IsRemovalPending(_callbackIds[position]))
            continue;
        QORVRClientIterator* iterator = _clientIterators[static_cast<size_t>(position - 1)];
        iterator->UpdateIterationBounds();
        if (!iterator->Current())
            continue;
        // The window has moved all the same: what arrives while a callback
        // has no focus is never delivered to it.
        if (_dispenser && !_dispenser->HasAccess(_callbackIds[position]))
            continue;
        position = CallDeviceCallback(position);
    }
}

int QORVRDispatcher::CallDeviceCallback(int position)
{
    const int callbackId = _callbackIds[position];
    const size_t index = static_cast<size_t>(position - 1);
    QORDeviceBoxDispatcher* holder = _holders[index].Get();

    _running.push_back(callbackId);
    {
        auto notification = QORRef<QORVRNotification>::Adopt(new QORVRNotification(_clientIterators[index]));
        holder->DispatchCallbacks(QORDeviceBoxDispatcher::QORVR_DEVICE_EVENT(), notification.Get(), nullptr);
    }
    _running.pop_back();

    // The callback may have removed others before it: go on from where it
    // stands now, so that no callback is passed over. Its own removal waited.
    const int now = _callbackIds.Locate(callbackId);
    if (!now)
        return position - 1;
    auto pending = std::find(_removalsPending.begin(), _removalsPending.end(), callbackId);
    if (pending == _removalsPending.end() || IsRunning(callbackId))
        return now;
    _removalsPending.erase(pending);
    RemoveDeviceCallbackAt(now);
    return now - 1;
}

// ---------------------------------------------------------------------------
// Focus changes

void QORVRDispatcher::ManageFocusEvent(const char*, void*, QORNotification*, void*, int)
{
    if (!_dispenser)
        return;
    // A focus callback may give up the last reference to this dispatcher.
    const QORRef<QORVRDispatcher> kept = QORRef<QORVRDispatcher>::KeepAlive(this);
    // A focus callback may add or remove callbacks and so change the focus
    // again (telling everyone from inside). Each change is recorded before
    // its callback is told, and the walk starts again after every call, so
    // nobody is told a change twice or a change that no longer holds.
    for (bool told = true; told;) {
        told = false;
        for (int position = 1; position <= _callbackIds.Size(); ++position) {
            const int callbackId = _callbackIds[position];
            const int previous = _focusStateIds.Locate(callbackId);
            if (!previous)
                continue; // new since the previous focus event: nothing to tell
            const int hasFocus = _dispenser->HasAccess(callbackId) ? 1 : 0;
            if (_focusStates[previous] == hasFocus)
                continue;
            _focusStates[previous] = hasFocus;
            if (_focusCallbackIds[position] != 0 && _holders[static_cast<size_t>(position - 1)] &&
                !IsRemovalPending(callbackId)) {
                TellFocusChange(position, hasFocus);
                told = true;
                break;
            }
        }
    }
    RecordFocusStates();
}

void QORVRDispatcher::TellFocusChange(int position, int hasFocus)
{
    QORDeviceBoxDispatcher* holder = _holders[static_cast<size_t>(position - 1)].Get();
    const auto notification = QORRef<QORNotification>::Adopt(hasFocus ? new QORNotification() : nullptr);
    holder->DispatchCallbacks(QORDeviceBoxDispatcher::QORVR_FOCUS_CHANGE(), notification.Get(), nullptr);
}

void QORVRDispatcher::RecordFocusStates()
{
    _focusStateIds = _callbackIds;
    _focusStates.Size(_callbackIds.Size());
    for (int position = 1; position <= _callbackIds.Size(); ++position)
        _focusStates[position] = _dispenser->HasAccess(_callbackIds[position]) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Object model

QORMetaClass* QORVRDispatcher::MetaObject()
{
    static QORMetaClass* const meta = fct_RetrieveMetaObject(kClassName, 1, QORBaseUnknown::MetaObject(), "QORNull",
                                                             "Visualization",
                                                             static_cast<int>(sizeof(QORVRDispatcher)));
    return meta;
}

const char* QORVRDispatcher::ClassName()
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->GetName() : kClassName;
}

const QORGUID* QORVRDispatcher::ClassId()
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->GetClassId() : nullptr;
}

QORBaseUnknown* QORVRDispatcher::CreateItself()
{
    return nullptr;
}

QORMetaClass* QORVRDispatcher::GetMetaObject() const
{
    return MetaObject();
}

const char* QORVRDispatcher::IsA() const
{
    return ClassName();
}

int QORVRDispatcher::IsAKindOf(const char* name) const
{
    QORMetaClass* meta = MetaObject();
    return meta ? meta->IsAKindOf(name) : 0;
}
