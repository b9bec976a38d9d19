#pragma once

#include "QORDeviceField.h"
#include "QORListPtrQORDeviceBox.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORMutex.h"
#include "QORRawCollint.h"
#include "QORResourceLock.h"
#include "QORString.h"
#include "QORTimeValue.h"

#include <atomic>

class QORBaseUnknown;
class QORBrokerClient;
class QORDeviceBox;
class QORDeviceIdleDispatcher;
class QORMainThreadMessageQueue;
class QORMTDataPool;
class QORVRClientIterator;
class QORVRDeviceEvent;

// The host side's one owner of everything that links it to the device
// daemons: the broker client, one device box per daemon, the event pool, the
// subscription counts and the main-thread wake-up. One instance per process,
// shared by count: GetDeviceManager takes a hold (creating the manager at
// first use, on the main thread), ReleaseDeviceManager gives it back and the
// last one destroys the manager. Both the first GetDeviceManager and the last
// ReleaseDeviceManager belong to the main thread: the idle dispatcher, its
// timer window and the message queue live on the main loop.
//
// Locks, in the only order in which they nest: the instance lock, the device
// lock, the subscription lock, then the arrival mutex and the flag mutex.
// AddEvent takes neither the device lock nor the subscription lock, so a
// connection thread never waits for a ReBuild, and ReBuild may stop and join
// connection threads while it holds the device lock.
class QORDeviceManager {
public:
    QORDeviceManager(const QORDeviceManager&) = delete;
    QORDeviceManager& operator=(const QORDeviceManager&) = delete;

    // The shared instance, made at first use; each call counts one more
    // holder. Null when the library's instance lock does not exist.
    static QORDeviceManager* GetDeviceManager();
    // One holder fewer; the last one destroys the manager.
    void ReleaseDeviceManager();

    // Asks the broker again which daemons run: boxes of daemons still listed
    // stay as they are (references, subscriptions), boxes of daemons gone are
    // destroyed once their connection thread has ended, new daemons get boxes
    // with references above every earlier one. A box whose daemon was lost
    // (and has sent nothing since) is replaced by a new box when a daemon is
    // listed at its address again. A broker that cannot be asked changes
    // nothing.
    void ReBuild();
    QORRawCollint GetDeviceIdList();
    // "UnknownID" when no box has that identifier.
    QORString GetDeviceName(int id);
    // Copies of the prototype events of that name, box by box.
    QORListValQORVRDeviceEvent GetEventList(const QORString& eventName);
    // Copies of the prototype events of that box, the latest enumerated first.
    QORListValQORVRDeviceEvent GetEventList(int id);
    QORBrokerClient* GetBrokerClient();
    QORDeviceIdleDispatcher* GetIdleDispatcher();
    // The queue on which the wake-up messages go to the idle dispatcher.
    QORMainThreadMessageQueue* GetMessageQueue() { return _messageQueue; }
    // Cleans the event pool (one generation).
    void CleanPool();
    // Sets (both instance and method given) or removes the modifier of the
    // event's kind on the box that produces it: every new event of the kind
    // then carries (instance->*method)(its value). 1 when a box describes the
    // kind, else 0. Waits for a modifier running on a connection thread.
    int DefineModifier(QORBaseUnknown* instance, QORDeviceFieldModifier method, QORVRDeviceEvent* event);

    // A new iterator over the pool, for the thread threadId, following the
    // kinds of the list (each subscribed once per listing); null, with nothing
    // subscribed, when a kind is not produced by a known box. The iterator
    // is on the pool before its kinds are subscribed, so it misses no event
    // of a stream that starts at once. Give it back only through
    // DeleteClientIterator.
    QORVRClientIterator* CreateClientIterator(QORListValQORVRDeviceEvent& events, unsigned int threadId);
    // Destroys the iterator and gives back its subscriptions; null: nothing.
    void DeleteClientIterator(QORVRClientIterator* iterator);
    // One subscription more (fewer) to the event's kind: the first (last) one
    // starts (stops) its daemon's stream. 1, or 0 for an invalid reference.
    // The caller holds the device lock's read side (the iterator calls do).
    int Subscribe(QORVRDeviceEvent* event);
    int UnSubscribe(QORVRDeviceEvent* event);

    // The event path, called by the device boxes and the idle dispatcher.
    // The next host-wide event reference: 0, 1, 2, ... never reused.
    int NewReference();
    // Takes the event over: stamps it strictly later than the previous one,
    // pools it and, unless a wake-up is under way, posts one wake-up message.
    void AddEvent(QORVRDeviceEvent* event);
    // Ends a wake-up cycle: the next arriving event posts the next message.
    void AllowMessage();

    // The stamp of an event read from the clock at now when the previous
    // stamp was last ({0, 0}: none yet): now, unless that is not later than
    // last; then one sub-second count after last (no carry into the seconds:
    // only the order of stamps matters).
    static QORTimeValue NextTimeStamp(QORTimeValue last, QORTimeValue now);

private:
    QORDeviceManager();
    ~QORDeviceManager();

    static void DaemonFoundCB(void* owner, char* name, char* host, int port);
    static void DaemonRebuildCB(void* owner, char* name, char* host, int port);
    int IsNewDaemon(const char* name, const char* host, int port);
    void AddDeviceBox(QORDeviceBox* box);
    void RemoveDeviceBox(QORDeviceBox* box);
    // The first box with that identifier; the caller holds the device lock.
    QORDeviceBox* FindBox(int id);
    // 1 when the wake-up message was put on the queue.
    int PostWakeUp();

    QORMTDataPool* _eventPool = nullptr;
    // Changed only while boxes are built; read by Subscribe without a lock.
    std::atomic<int> _nextReference{0};
    QORListPtrQORDeviceBox _deviceBoxes;
    QORRawCollint _deviceIds;
    QORResourceLock _deviceLock;
    QORBrokerClient* _brokerClient = nullptr;
    QORRawCollint _subscribedReferences;
    QORRawCollint _subscriptionCounts;
    QORResourceLock _subscriptionLock;
    int _holders = 1;
    QORMainThreadMessageQueue* _messageQueue = nullptr;
    QORDeviceIdleDispatcher* _idleDispatcher = nullptr;
    int _messageAllowed = 0;
    QORMutex _flagMutex{0, 0, 0};
    QORMutex _arrivalMutex{0, 0, 0};
    QORTimeValue _lastTimeStamp{0, 0};

    static QORResourceLock& InstanceLock();
    static QORDeviceManager* _instance;
};
