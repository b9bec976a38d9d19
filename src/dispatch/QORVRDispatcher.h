#pragma once

#include "QORBaseUnknown.h"
#include "QORCallback.h"
#include "QORExport.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORRawCollint.h"
#include "QORRef.h"

#include <vector>

struct QORGUID;
class QORDeviceBoxDispatcher;
class QORDeviceManager;
class QORDispatchCycle;
class QORMetaClass;
class QORNotification;
class QORRessourceDispenser;
class QORVRClientIterator;

// How application objects receive device events. An object registers a
// member function for a list of event kinds (a device callback); at each
// Dispatch, every device callback for which new events of its kinds have
// arrived, and which has the focus, is called once with a QORVRNotification
// through which it walks exactly those new events, newest first.
//
// Device callbacks compete for kinds through the shared focus dispenser: a
// new callback goes on top of every kind it follows, a callback has the focus
// only while it is on top of all of them (and every callback linked to it by
// an access constraint has its focus too), and when the callback on top goes
// the one below is on top again. Events that arrive while a callback has no
// focus are never delivered to it. A focus callback registered beside a
// device callback is told each change of that callback's focus: a
// notification when it gains it, a null notification when it loses it.
//
// Applications use QORVRDispatcherOnIdle, which dispatches on every idle
// event of the main loop. A dispatcher serves the thread that built it, and
// all dispatchers share the dispenser, so they are to be used on one thread
// (the main thread).
//
// During a dispatch, a device callback may add and remove callbacks: one
// added is visited in the same pass; one removed is not called afterwards;
// removing the callback that is running (from inside it) takes effect when it
// returns, so its notification stays usable until then.
//
// Reference counted; not copyable: a copy would share the holders, the
// iterators and the holds on the shared objects.
class QORVR_EXPORT QORVRDispatcher : public QORBaseUnknown {
public:
    // Removes every device callback, then gives back the shared objects; the
    // dispatch cycle record stops waiting for this dispatcher.
    ~QORVRDispatcher() override;
    QORVRDispatcher(const QORVRDispatcher&) = delete;
    QORVRDispatcher& operator=(const QORVRDispatcher&) = delete;

    // Registers method of subscriber for the kinds of the given events (only
    // their device and reference count) and gives it the focus of those
    // kinds. Returns the callback's identifier (above 0), or 0 or less when
    // nothing was registered: no device manager, a null subscriber or method,
    // an empty list, or a kind that no known device produces. The list is
    // read, not kept.
    int AddDeviceCallback(QORBaseUnknown* subscriber, QORListValQORVRDeviceEvent& events, QORSubscriberMethod method,
                          void* clientData);
    // Removes the device callback with its focus callback, its publisher and
    // its iterator, and hands its kinds back to the callbacks below it.
    // Unknown identifiers do nothing.
    void RemoveDeviceCallback(int callbackId);

    // Registers, on the device callback's subscriber, a focus callback for it;
    // called at the next change of its focus, not now. A device callback has
    // one focus callback: a new one replaces the previous one. Returns the
    // focus callback's identifier (above 0), or 0 for an unknown device
    // callback.
    int AddFocusCallback(int callbackId, QORSubscriberMethod method, void* clientData);
    // Unknown identifiers do nothing.
    void RemoveFocusCallback(int focusCallbackId);

    // Links two device callbacks (of any dispatchers) so that neither has the
    // focus unless both would, or removes that link; then every dispatcher
    // re-checks its focus. Identifiers unknown to the dispenser do nothing.
    void AddAccessConstraint(int callbackId1, int callbackId2);
    void RemoveAccessConstraints(int callbackId1, int callbackId2);

    // Diagnostics.
    int GetCallbackCount() const { return _callbackIds.Size(); }
    // This dispatcher's identifier in the dispatch cycle record; -1 without.
    int GetCycleIdentifier() const { return _cycleIdentifier; }

    static const char* ClassName();
    static QORMetaClass* MetaObject();
    static const QORGUID* ClassId();
    // A dispatcher cannot be made by class name: null.
    static QORBaseUnknown* CreateItself();
    QORMetaClass* GetMetaObject() const override;
    const char* IsA() const override;
    int IsAKindOf(const char* name) const override;

protected:
    QORVRDispatcher();

    // Marks the dispatch cycle record, synchronizes this thread's copy of the
    // pool once, then calls, in registration order, every device callback
    // that has new events and the focus.
    void Dispatch();

    QORDeviceManager* GetHeldDeviceManager() const { return _deviceManager; }

private:
    void ManageFocusEvent(const char* event, void* publisherDatum, QORNotification* notification, void* clientData,
                          int callbackId);
    void TellFocusChange(int position, int hasFocus);
    void RecordFocusStates();

    // Calls the device callback at position and returns the position the pass
    // goes on after.
    int CallDeviceCallback(int position);
    void RemoveDeviceCallbackAt(int position);
    bool IsRunning(int callbackId) const;
    bool IsRemovalPending(int callbackId) const;

    QORDeviceManager* _deviceManager = nullptr;
    QORDispatchCycle* _cycle = nullptr;
    int _cycleIdentifier = -1;
    // One entry per device callback, at the same position in all five
    // (1-based for the identifier lists, 0-based for the arrays).
    QORRawCollint _callbackIds;
    QORRawCollint _focusCallbackIds;
    std::vector<QORBaseUnknown*> _subscribers;        // not owned
    std::vector<QORRef<QORDeviceBoxDispatcher>> _holders;
    std::vector<QORVRClientIterator*> _clientIterators; // owned, through the device manager
    unsigned int _threadId = 0;
    QORRef<QORRessourceDispenser> _dispenser;
    // The focus of each device callback as found by the previous focus event.
    QORRawCollint _focusStates;
    QORRawCollint _focusStateIds;
    // Device callbacks being called (nested dispatches stack), and those
    // whose removal waits for their call to return.
    std::vector<int> _running;
    std::vector<int> _removalsPending;
};
