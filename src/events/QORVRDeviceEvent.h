#pragma once

#include "QORDeviceField.h"
#include "QORDeviceGenericField.h"
#include "QORExport.h"
#include "QORInfoDeviceEvent.h"
#include "QORMutex.h"
#include "QORString.h"
#include "QORTimeValue.h"

#include <memory>

// One sample of one kind of device event: the kind's reference, the device box
// that produced it, a time stamp, a value and a description (both owned), and
// links to its neighbours in a chain, newest first. The links are not owned:
// whoever holds a chain's head decides when the chain dies.
//
// Every event built, by any constructor or copy, takes the next identifier
// from _CountDeviceEvent (1 for the first), whatever the thread.
class QORVR_EXPORT QORVRDeviceEvent {
public:
    // Takes ownership of value (no copy) and keeps its own copy of info (an
    // empty description when info is null); no links.
    QORVRDeviceEvent(int deviceDriverId, int reference, QORTimeValue timestamp, QORDeviceField* value,
                     const QORInfoDeviceEvent* info);
    // A copy of src alone: its followers are not copied.
    QORVRDeviceEvent(const QORVRDeviceEvent& src);
    // A copy of src and of all its followers, each with its own identifier;
    // a null src gives a default event (see Copy).
    explicit QORVRDeviceEvent(const QORVRDeviceEvent* src);
    // A default event.
    QORVRDeviceEvent();
    // An assignment could neither keep nor give a new identifier honestly:
    // use Copy, or build a new event.
    QORVRDeviceEvent& operator=(const QORVRDeviceEvent&) = delete;
    // Unlinks the event from both neighbours (a chain splits where it was)
    // and destroys its description and value.
    virtual ~QORVRDeviceEvent();

    // Takes src's reference, driver identifier, time stamp and copies of its
    // value and description, destroying those this event held; with a null
    // src: reference 0, driver -1, the current time, no value, no
    // description. The event leaves its chain (its neighbours are linked to
    // it no more). The identifier stays.
    void Copy(const QORVRDeviceEvent* src);

    int GetReference() const { return _reference; }
    int GetDeviceDriverID() const { return _deviceDriverId; }
    long GetEventID() const { return _identifier; }
    QORTimeValue GetTimestamp() const { return _timestamp; }
    // Takes the given time, or the current time for null.
    void ResetTimeStamp(const QORTimeValue* timestamp);

    QORInfoDeviceEvent* GetInfo() const { return _info.get(); }
    // Destroys the description held so far (unless it is info) and owns info.
    void SetInfo(QORInfoDeviceEvent* info);
    QORDeviceField* GetDeviceField() const { return _value; }
    // Owns value from now on. The value held before is NOT destroyed: a
    // modifier may hand back the object it received; a caller that puts a
    // different object in place disposes of the old one.
    void SetDeviceField(QORDeviceField* value);

    // The description's name ("Unnamed" when it has none); empty without
    // description.
    QORString GetEventName() const;
    // The description's number; 0 without description.
    int GetNumber() const;
    // The value's counts and arrays; 0 and null without a generic value.
    int GetIntegerSize() const;
    int* GetIntegerValue() const;
    int GetBooleanSize() const;
    int* GetBooleanValue() const;
    int GetDoubleSize() const;
    double* GetDoubleValue() const;

    QORVRDeviceEvent* NextEvent() const { return _next; }
    QORVRDeviceEvent* PreviousEvent() const { return _previous; }
    // Sets the previous link only.
    void SetPreviousEvent(QORVRDeviceEvent* event) { _previous = event; }
    // Appends event, with its followers, behind the last event of this chain
    // (event leaves the chain it was in); null cuts the chain right after
    // this event. Appending this event itself changes nothing. The event must
    // not be one in front of this event in its chain (that closes a ring).
    void SetNextEvent(QORVRDeviceEvent* event);
    // The last event of the chain from this one (this one without follower).
    QORVRDeviceEvent* TailEvent();
    // Inserts event by time stamp, newest first, before any event of an equal
    // stamp; event first leaves its own chain and loses its followers (they
    // stay alive, as a chain of their own). Returns the chain's new first
    // event. Null or this event itself: nothing changes.
    QORVRDeviceEvent* AddEvent(QORVRDeviceEvent* event);
    // Destroys every follower.
    void ApplyDeleteToFollowers();
    // A new chain of copies of this event and its followers, in order; the
    // caller owns it.
    QORVRDeviceEvent* CloneChainedList() const;

    // 1 when this stamp is strictly later than other's, 0 when equal or
    // earlier, -1 for a null other.
    int IsMoreRecent(const QORVRDeviceEvent* other) const;
    // 1 when both stamps are equal, 0 otherwise, -1 for a null other.
    int IsSynchrone(const QORVRDeviceEvent* other) const;

    // The last identifier handed out (0 before the first event).
    static long _CountDeviceEvent;
    // Guards _CountDeviceEvent; set at library load.
    static QORMutex* _countLock;

private:
    static QORMutex& CountLock();
    static long TakeIdentifier();
    const QORDeviceGenericField* GenericValue() const;
    void Unlink();

    int _reference = 0;
    int _deviceDriverId = -1;
    QORVRDeviceEvent* _next = nullptr;
    QORVRDeviceEvent* _previous = nullptr;
    std::unique_ptr<QORInfoDeviceEvent> _info;
    QORDeviceField* _value = nullptr;
    QORTimeValue _timestamp{0, 0};
    long _identifier;
};
