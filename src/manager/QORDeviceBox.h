#pragma once

#include "QORBaseUnknown.h"
#include "QORDeviceField.h"
#include "QORExport.h"
#include "QORMutex.h"
#include "QORString.h"

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

class QORDeviceManager;
class QORInfoDeviceEvent;
class QORVRDeviceEvent;

// The host's object for one device: one prototype event per kind it produces
// (newest kind first), a description per kind indexed by event reference, an
// optional modifier per kind, and the path that hands each new event to the
// device manager. Its subscription and life-cycle hooks do nothing here;
// QORDaemonDeviceBox gives them a daemon.
//
// Identifiers: every box takes _Number and increments it, and _Number never
// goes down, so live boxes always have distinct identifiers (the device
// manager finds boxes and routes subscriptions by them).
//
// The description table is guarded by the box's table lock, taken by the
// thread that builds events (a daemon connection's) and by every reader or
// writer of the table. Modifiers run under that lock: once DefineModifier has
// removed or replaced a modifier, the old one is no longer running nor called
// again. A modifier must therefore not call DefineModifier on its own box.
class QORVR_EXPORT QORDeviceBox : public QORBaseUnknown {
public:
    QORDeviceBox();
    explicit QORDeviceBox(QORDeviceManager* manager);
    // Destroys the prototype events (and the descriptions they own) and the
    // descriptions that DefineModifier made for kinds without a prototype.
    ~QORDeviceBox() override;
    QORDeviceBox(const QORDeviceBox&) = delete;
    QORDeviceBox& operator=(const QORDeviceBox&) = delete;

    int GetID() const { return _identifier; }
    // The identifier the next box will take.
    static int GetNumber();
    QORString GetDeviceName() const { return _deviceName; }
    // The head of the prototype chain, newest kind first; still the box's.
    QORVRDeviceEvent* GetProtoEvents() const { return _protoEvents; }
    void SetDeviceManager(QORDeviceManager* manager) { _deviceManager.store(manager); }
    // 1 when the box describes the event's kind, else 0 (also for null).
    int IsHandled(QORVRDeviceEvent* event);
    // With both instance and method: every new event of the event's kind gets
    // its value from (instance->*method)(value) from now on. With either one
    // missing: the kind's modifier is removed. Null event: nothing. The
    // instance is not owned; it must outlive its modifier.
    void DefineModifier(QORBaseUnknown* instance, QORDeviceFieldModifier method, QORVRDeviceEvent* event);

    virtual void Subscribe(QORVRDeviceEvent* event);
    virtual void UnSubscribe(QORVRDeviceEvent* event);
    virtual void Destroy();
    virtual void Build();

    // The identifier of the next box; only ever grows.
    static int _Number;

protected:
    // Puts the event at the head of the prototype chain (the box owns it)
    // and describes its kind in the table by the event's own description.
    void AddProtoEvents(QORVRDeviceEvent* event);
    // Applies the kind's modifier and hands the event to the device manager,
    // which takes it over; a box without manager destroys it.
    void GenerateDeviceEvent(QORVRDeviceEvent* event);
    // The number of prototype events of that name (a hashed count, so a
    // listing of many kinds costs linear time).
    int NbNameInProtoEvents(const char* name) const;
    void SetDeviceName(const QORString& name) { _deviceName = name; }
    QORDeviceManager* GetDeviceManager() const { return _deviceManager.load(); }

    // For a record of kind reference: null when the kind is not described or
    // not subscribed; otherwise a new event of that kind with a copy of the
    // values, stamped now, its modifier applied (the caller hands it over).
    QORVRDeviceEvent* MakeSubscribedEvent(int reference, int* integers, int nbIntegers, int* booleans,
                                          int nbBooleans, double* doubles, int nbDoubles);
    // Marks the kind subscribed (unsubscribed): 1 when its mark changed, 0
    // when it is not described or was already so.
    int MarkSubscribed(int reference);
    int MarkUnsubscribed(int reference);
    // 1 when the kind is described and marked subscribed.
    int IsMarkedSubscribed(int reference);
    // Hands a finished event to the manager, or destroys it without one.
    void HandOver(QORVRDeviceEvent* event);

private:
    struct Entry {
        QORInfoDeviceEvent* info = nullptr;
        // Made by DefineModifier; otherwise a prototype event owns it.
        bool ownedByBox = false;
    };

    void SetProtoEvents(QORVRDeviceEvent* event) { _protoEvents = event; }
    static int TakeIdentifier();
    // Callers hold the table lock.
    QORInfoDeviceEvent* EntryLocked(int reference) const;
    void GrowTableLocked(int reference);
    void ApplyModifierLocked(QORVRDeviceEvent* event) const;

    std::atomic<QORDeviceManager*> _deviceManager{nullptr};
    QORVRDeviceEvent* _protoEvents = nullptr;
    int _identifier;
    std::vector<Entry> _table;
    std::unordered_map<std::string, int> _prototypesByName;
    QORString _deviceName{"Unnamed"};
    mutable QORMutex _tableLock{0, 0, 0};
};
