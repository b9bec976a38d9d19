#pragma once

#include "QORDeviceField.h"
#include "QORListPtrQORDeviceBox.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORMutex.h"
#include "QORRawCollint.h"
#include "QORResourceLock.h"
#include "QORString.h"
#include "QORTimeValue.h"

#include "QORDeviceChange.h"
#include "QORDaemonDeviceBox.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QORBaseUnknown;
class QORBrokerClient;
class QORDeviceBox;
class QORDeviceFollower;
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
// Daemons are listed together: at construction and at each ReBuild the kind
// listings of every new daemon run at once, each with its own deadline
// (QORDaemonConnection), and no lock is held while they run. A listing of the
// broker with more daemons than the device cap is refused as broken.
//
// Following (FollowDevices): the manager lists the broker again once per
// period on a thread of its own and applies what changed on the main loop; a
// device lost and listed again keeps its box's references for its kinds, so
// iterators and callbacks that followed them follow the new daemon. Every
// change reaches the device change callbacks.
//
// Locks, in the only order in which they nest: the instance lock, the device
// lock, the subscription lock, then the arrival mutex and the flag mutex; the
// change callbacks' mutex is never held with another.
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

    // How the last listing of the broker went (construction, ReBuild or a
    // following round).
    enum EnumerationStatus {
        EnumerationComplete = 0,
        BrokerUnreachable = 1, // no broker port, or no broker answers
        BrokerListBroken = 2,  // the broker's answer broke off or was not a list
        TooManyDevices = 3,    // more daemons than the device cap
    };
    int GetEnumerationStatus() const { return _enumerationStatus.load(); }
    static const char* EnumerationStatusText(int status);

    // As many as a broker lists at most, so that no full broker is refused.
    static constexpr int DefaultMaxDevices = 2048;
    // Devices per host past which a broker's listing is refused; below 1:
    // the default. Process-wide; applies from the next listing.
    static void SetMaxDevices(int maxDevices);
    static int GetMaxDevices();

    // The broker the device manager asks, when it is on another machine:
    // a host name or a numeric address (IPv6 too), and a port or -1 for the
    // usual port rule. Process-wide; applies to device managers made
    // afterwards. A null or empty host gives back the default: the
    // environment variable "QORVRBroker" (HOST[:PORT]), else "localhost".
    // Returns 0, or -1 when the host is longer than 63 characters.
    static int SetBrokerAddress(const char* host, int port);

    // Starts (periodMs > 0) or stops (0) the automatic following; main
    // thread only. The period is clamped to at least 100 ms.
    void FollowDevices(int periodMs);
    int GetFollowPeriod() const;
    // The follower's two halves: the slow one on its worker, the quick one
    // on the main thread; a round never applied is discarded.
    void PrepareFollowRound();
    void ApplyFollowRound();
    void DiscardFollowRound();
    // From the main thread: the next round may run; the round under way
    // ends at once (then discarded).
    void ResetFollowCancel();
    void CancelFollowRound();

    // A change callback: its identifier (above 0). Any thread.
    int AddDeviceChangeCallback(QORDeviceChangeCallback callback, void* clientData);
    void RemoveDeviceChangeCallback(int callbackId);

    // The prototype of the number-th kind named eventName of the device named
    // deviceName when a box has it; otherwise one with a reference reserved
    // for that kind, which the first daemon of that name listed later takes
    // over (also when following is off, at the next ReBuild). found: 1 for a
    // kind present, 0 for a reserved one. A reserved prototype has device
    // driver -1 and can be followed like any other.
    QORVRDeviceEvent FindOrAwaitEvent(const char* deviceName, const char* eventName, int number,
                                      unsigned char& found);

    // 1 when the box's daemon was reached but its kind listing broke off,
    // ran past its deadline or past the kind cap.
    int IsListingBroken(int id);

    // The backlog bound of every kind in the event pool (see QORMTDataPool).
    void SetBacklogBound(int maxEvents, long long maxBytes);
    // Events of that kind's reference dropped for the bound so far.
    long long GetDroppedEvents(int reference);

    // Asks the broker again which daemons run: boxes of daemons still listed
    // stay as they are (references, subscriptions), boxes of daemons gone are
    // destroyed once their connection thread has ended, new daemons get boxes
    // with references above every earlier one. A box whose daemon was lost
    // (and has sent nothing since) is replaced by a new box when a daemon is
    // listed at its address again. A broker that cannot be asked changes
    // nothing. The new daemons' kinds are listed together, with no lock held;
    // the changes then reach the change callbacks on the calling thread.
    // While following, a lost device listed again keeps its kinds' references.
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
    QORMainThreadMessageQueue* GetMessageQueue() { return _messageQueue.get(); }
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

    // How the streams started from now on are read: one of
    // QORDaemonConnection's ThreadReading, MainLoopReading, AutoReading (the
    // default, unless the environment variable QORVRReading says otherwise).
    // Process-wide; any thread.
    static void SetReading(int reading);
    static int GetReading();

    // The event path, called by the device boxes and the idle dispatcher.
    // The next host-wide event reference: 0, 1, 2, ... never reused.
    int NewReference();
    // Takes the event over: stamps it strictly later than the previous one,
    // pools it and, unless a wake-up is under way, posts one wake-up message.
    void AddEvent(QORVRDeviceEvent* event);
    // Ends a wake-up cycle: the next arriving event posts the next message.
    void AllowMessage();
    // While a thread holds one, the wake-up that its AddEvent calls owe is
    // posted only when the (outermost) hold ends: a connection thread holds
    // it from pooling a record to sending its answer, so that the answer,
    // which lets the daemon send the next record, does not wait for the
    // main thread's wake-up.
    class WakeUpHold {
    public:
        WakeUpHold();
        ~WakeUpHold();
        WakeUpHold(const WakeUpHold&) = delete;
        WakeUpHold& operator=(const WakeUpHold&) = delete;
    };

    // The stamp of an event read from the clock at now when the previous
    // stamp was last ({0, 0}: none yet): now, unless that is not later than
    // last; then one sub-second count after last (no carry into the seconds:
    // only the order of stamps matters).
    static QORTimeValue NextTimeStamp(QORTimeValue last, QORTimeValue now);

private:
    struct DaemonRecord {
        std::string name;
        std::string host;
        int port = 0;
    };
    struct DeviceChange {
        int change;
        int deviceId;
        std::string deviceName;
    };
    // One listing: what the broker listed and the boxes made for the daemons
    // that were new then, their kinds listed.
    struct ListingRound {
        int status = EnumerationComplete;
        std::vector<DaemonRecord> records;
        std::vector<QORDaemonDeviceBox*> built;
    };
    using KindReferences = QORDaemonDeviceBox::KindReferences;

    QORDeviceManager();
    ~QORDeviceManager();

    static void CollectDaemonCB(void* owner, char* name, char* host, int port);
    // The three steps of a listing; the caller of Apply holds the device
    // lock's write side, Build takes its read side.
    void ListDaemons(ListingRound& round);
    void BuildNewBoxes(ListingRound& round, bool inherit);
    static void ListKindsTogether(std::vector<QORDaemonDeviceBox*>& boxes, const std::atomic<int>* cancel = nullptr);
    std::vector<DeviceChange> ApplyListing(ListingRound& round, bool keepUnreached);
    // A whole listing on the calling thread; 0 when the broker's list failed.
    [[nodiscard]] int RunListing(bool keepUnreached);
    void AdoptBox(QORDaemonDeviceBox* box, std::vector<DeviceChange>& changes);
    void DropAbsentBoxes(std::vector<DeviceChange>& changes);
    void ReportLossesAndReturns(std::vector<DeviceChange>& changes);
    static void DiscardBoxes(std::vector<QORDaemonDeviceBox*>& boxes);
    void NotifyChanges(const std::vector<DeviceChange>& changes);
    void TraceListingFailure(int status);
    void TraceBrokerConnectCause();

    int IsNewDaemon(const char* name, const char* host, int port);
    // The box of a running daemon at that address (IsNewDaemon's test,
    // without marking the box present); the caller holds the device lock.
    QORDaemonDeviceBox* FindRunningBox(const char* name, const char* host, int port);
    // The box of that name whose daemon was lost; the caller holds the device lock.
    QORDaemonDeviceBox* FindLostBox(const std::string& name);
    void AddDeviceBox(QORDeviceBox* box);
    void RemoveDeviceBox(QORDeviceBox* box);
    // The first box with that identifier; the caller holds the device lock.
    QORDeviceBox* FindBox(int id);
    // The box that describes that reference; the caller holds the device lock.
    QORDeviceBox* FindBoxOfReference(int reference);
    // 1 when a box describes the kind, or its reference is reserved for a
    // device not listed (now); the caller holds the device lock.
    int IsKnownKind(QORVRDeviceEvent* event);
    void ForgetAbsentDevice(const std::string& name);
    // 1 when the wake-up message was put on the queue.
    [[nodiscard]] int PostWakeUp();
    // The cycle's wake-up; when it cannot be posted, the next event tries.
    void PostCycleWakeUp();

    std::unique_ptr<QORMTDataPool> _eventPool;
    // Changed only while boxes are built; read by Subscribe without a lock.
    std::atomic<int> _nextReference{0};
    QORListPtrQORDeviceBox _deviceBoxes;
    QORRawCollint _deviceIds;
    QORResourceLock _deviceLock;
    std::unique_ptr<QORBrokerClient> _brokerClient;
    QORRawCollint _subscribedReferences;
    QORRawCollint _subscriptionCounts;
    QORResourceLock _subscriptionLock;
    int _holders = 1;
    std::unique_ptr<QORMainThreadMessageQueue> _messageQueue;
    QORDeviceIdleDispatcher* _idleDispatcher = nullptr;
    int _messageAllowed = 0;
    QORMutex _flagMutex{0, 0, 0};
    QORMutex _arrivalMutex{0, 0, 0};
    QORTimeValue _lastTimeStamp{0, 0};

    std::atomic<int> _enumerationStatus{EnumerationComplete};
    // By reference: the box that describes it. Under the device lock.
    std::unordered_map<int, QORDeviceBox*> _boxByReference;
    // Devices not listed now whose kinds' references are kept for their
    // return: lost ones (while following) and awaited ones. Under the device lock.
    std::unordered_map<std::string, KindReferences> _absentDevices;
    std::unordered_set<int> _absentReferences;
    // Of those, the ones that were here before (their return is "back").
    std::unordered_set<std::string> _departedDevices;
    // Boxes whose loss was reported (by identifier). Main thread or ReBuild.
    std::unordered_set<int> _reportedLost;
    std::unique_ptr<QORDeviceFollower> _follower;
    // A follower stopped from a change callback of its own tick: destroyed
    // at the next FollowDevices or with the manager.
    std::unique_ptr<QORDeviceFollower> _retiredFollower;
    bool _applyingFollowRound = false;
    std::atomic<int> _following{0};
    ListingRound _followRound;
    int _lastFollowStatus = EnumerationComplete;
    std::atomic<int> _followCancelled{0};

    struct ChangeCallback {
        int id;
        QORDeviceChangeCallback callback;
        void* clientData;
    };
    QORMutex _callbackMutex{0, 0, 0};
    std::vector<ChangeCallback> _changeCallbacks;
    int _nextCallbackId = 1;

    static QORResourceLock& InstanceLock();
    static QORDeviceManager* _instance;
};
