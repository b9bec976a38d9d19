// The host's owner of the broker client, the device boxes, the event pool and the wake-up.

#include "QORDeviceManager.h"

#include "QORBrokerClient.h"
#include "QORDaemonDeviceBox.h"
#include "QORDeviceIdleDispatcher.h"
#include "QORLinkTrace.h"
#include "QORMTDataPool.h"
#include "QORMainThreadMessageQueue.h"
#include "QORUtilities.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"
#include "QORVRMessage.h"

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

QORDeviceManager::QORDeviceManager()
{
    _eventPool = new QORMTDataPool();
    _brokerClient = new QORBrokerClient();
    if (!_brokerClient->Enumerate(this, &DaemonFoundCB))
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Connection to the Broker failed !");
    _idleDispatcher = new QORDeviceIdleDispatcher(this);
    _messageQueue = new QORMainThreadMessageQueue(nullptr);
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
    // Each box stops its connection thread and waits for it before it goes,
    // so no thread hands events to what follows.
    while (_deviceBoxes.Size() > 0) {
        QORDeviceBox* box = _deviceBoxes[1];
        box->Destroy();
        box->Release();
        _deviceBoxes.RemovePosition(1);
        _deviceIds.RemovePosition(1);
    }
    delete _brokerClient;
    _brokerClient = nullptr;
    delete _eventPool;
    _eventPool = nullptr;
    if (_idleDispatcher) {
        _idleDispatcher->Disconnect();
        _idleDispatcher->RequestDelayedDestruction();
        _idleDispatcher = nullptr;
    }
    if (_messageQueue) {
        _messageQueue->CeaseReactingFromMainLoop();
        delete _messageQueue;
        _messageQueue = nullptr;
    }
}

// Daemons and devices.

void QORDeviceManager::DaemonFoundCB(void* owner, char* name, char* host, int port)
{
    auto* manager = static_cast<QORDeviceManager*>(owner);
    if (!manager)
        return;
    manager->AddDeviceBox(new QORDaemonDeviceBox(manager, QORString(name), port, host));
}

void QORDeviceManager::DaemonRebuildCB(void* owner, char* name, char* host, int port)
{
    auto* manager = static_cast<QORDeviceManager*>(owner);
    if (!manager || !manager->IsNewDaemon(name, host, port))
        return;
    auto* box = new QORDaemonDeviceBox(manager, QORString(name), port, host);
    manager->AddDeviceBox(box);
    box->SetPresent(1);
}

int QORDeviceManager::IsNewDaemon(const char* name, const char* host, int port)
{
    for (int i = 1; i <= _deviceBoxes.Size(); ++i) {
        auto* box = static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i]);
        // A box whose daemon was lost stands for no running process: a daemon
        // listed at its address now is a new one (a restarted daemon takes
        // the port of its predecessor), which knows none of the box's
        // references. It gets a box of its own and the old one goes.
        if (box->GetDeviceName() == name && box->GetPort() == port &&
            std::strcmp(box->GetHost(), host ? host : "") == 0 && !box->IsLost()) {
            box->SetPresent(1);
            return 0;
        }
    }
    return 1;
}

void QORDeviceManager::AddDeviceBox(QORDeviceBox* box)
{
    if (!box || _deviceBoxes.Locate(box))
        return;
    _deviceBoxes.Append(box);
    _deviceIds.Append(box->GetID());
}

void QORDeviceManager::RemoveDeviceBox(QORDeviceBox* box)
{
    const int position = box ? _deviceBoxes.Locate(box) : 0;
    if (!position)
        return;
    box->Destroy();
    box->Release();
    _deviceBoxes.RemovePosition(position);
    _deviceIds.RemovePosition(position);
}

QORDeviceBox* QORDeviceManager::FindBox(int id)
{
    const int position = _deviceIds.Locate(id);
    return position ? _deviceBoxes[position] : nullptr;
}

void QORDeviceManager::ReBuild()
{
    std::unique_lock<QORResourceLock> guard(_deviceLock);
    if (!_brokerClient) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "QORDeviceManager::ReBuild error");
        return;
    }
    for (int i = 1; i <= _deviceBoxes.Size(); ++i)
        static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i])->SetPresent(0);
    if (!_brokerClient->Enumerate(this, &DaemonRebuildCB)) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Connection to the Broker failed !");
        return;
    }
    for (int i = 1; i <= _deviceBoxes.Size();) {
        auto* box = static_cast<QORDaemonDeviceBox*>(_deviceBoxes[i]);
        if (box->IsPresent())
            ++i;
        else
            RemoveDeviceBox(box);
    }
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
    return _brokerClient;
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
    for (int i = 1; i <= events.Size(); ++i) {
        QORDeviceBox* box = FindBox(events[i].GetDeviceDriverID());
        if (!box || !box->IsHandled(&events[i]))
            return nullptr;
    }
    // The iterator is on the pool before its kinds are subscribed: a stream
    // that starts (or reports its daemon lost) at once then loses no event
    // to a thread that has no pool copy yet.
    auto* iterator = new QORVRClientIterator(_eventPool, events, threadId);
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
    if (QORDeviceBox* box = FindBox(event->GetDeviceDriverID()))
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
    if (QORDeviceBox* box = FindBox(event->GetDeviceDriverID()))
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
    if (post && _messageQueue && !PostWakeUp())
        AllowMessage();
}

int QORDeviceManager::PostWakeUp()
{
    auto* message = new (std::nothrow) QORVRMessage();
    if (!message)
        return 0;
    message->SetStatus(0);
    // The queue takes a reference of its own.
    const int posted = _messageQueue->PutMsg(message) == 0 ? 1 : 0;
    message->Release();
    return posted;
}

void QORDeviceManager::AllowMessage()
{
    std::lock_guard<QORMutex> guard(_flagMutex);
    _messageAllowed = 1;
}
