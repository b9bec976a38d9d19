#pragma once

#include "QORExport.h"
#include "QORListPtrQORVRDeviceEvent.h"
#include "QORListValQORVRDeviceEvent.h"
#include "QORRawCollint.h"
#include "QORResourceLock.h"
#include "QORTimeValue.h"

#include <atomic>
#include <vector>

class QORMTDataPool;
class QORThreadDataPool;
class QORVRDeviceEvent;

// One client's view of the pooled events: the kinds it follows, merged into
// one sequence by time stamp, each kind restricted to an iteration window that
// normally holds the events that arrived since the client last looked.
//
// The iterator lives on its client's thread and walks that thread's pool copy
// without locking. Its usual cycle: Synchronize (pull new events, re-locate
// the windows), UpdateIterationBounds (windows onto what arrived since the
// previous update, cursor on the newest), then Current and Older.
//
// Cursor model: with s1 ... sN the events of all non-empty windows, newest
// first, and sc the current event, the newer-side mark of a kind is its oldest
// event among s1 ... sc and the older-side mark its newest among sc ... sN.
// Without a current event the cursor stands past one end of the sequence:
// - past the newest (after Newer ran off the newest end, and before the first
//   positioning): every event is on the older side; Older returns the newest
//   event, Newer returns null;
// - past the oldest (after Older ran off the oldest end): every event is on the
//   newer side; Newer returns the oldest event, Older returns null.
//
// The returned events belong to the thread's pool copy: valid until its next
// synchronization; the caller does not destroy them. Not copyable: it owns the
// events to parse.
class QORVR_EXPORT QORVRClientIterator {
public:
    QORVRClientIterator(QORMTDataPool* pool, QORListValQORVRDeviceEvent& events, unsigned int threadId);
    ~QORVRClientIterator();
    QORVRClientIterator(const QORVRClientIterator&) = delete;
    QORVRClientIterator& operator=(const QORVRClientIterator&) = delete;

    QORVRDeviceEvent* Current();
    QORVRDeviceEvent* Newest();
    QORVRDeviceEvent* Oldest();
    QORVRDeviceEvent* Older();
    QORVRDeviceEvent* Newer();

    // Pulls the new events into the thread's pool copy, re-locates the windows
    // and moves to the newest event.
    void Synchronize();
    // Moves every window onto the events that arrived since its previous upper
    // bound, then moves to the newest event.
    void UpdateIterationBounds();

    // Copies of the events given at construction (the kinds followed).
    QORListValQORVRDeviceEvent GetEventsToParse();

    // Called by the thread pool after each synchronization.
    void ParentModified();
    // Called by the thread pool when attaching (or detaching, with null).
    void SetParent(QORThreadDataPool* parent);

    QORThreadDataPool* GetParent() const { return _parent.load(); }
    QORMTDataPool* GetPool() const { return _pool; }

private:
    // Where a window bound stood: enough to find it again after a
    // synchronization, the chain being the kind's own.
    struct BoundStamp {
        bool held = false;
        QORTimeValue stamp{0, 0};

        // Whether a chain whose oldest event is that one still holds the bound.
        bool IsHeldFrom(const QORVRDeviceEvent* oldest) const;
    };
    // One followed kind: its position in the parent's lists, its window (the
    // oldest and the newest event in it; no lower bound: empty), the stamps
    // by which the window is found again, and the cursor's marks in it.
    struct FollowedKind {
        int reference = 0;
        int position = 0;
        QORVRDeviceEvent* lower = nullptr;
        QORVRDeviceEvent* upper = nullptr;
        BoundStamp lowerStamp;
        BoundStamp upperStamp;
        QORVRDeviceEvent* olderMark = nullptr;
        QORVRDeviceEvent* newerMark = nullptr;

        void SetWindow(QORVRDeviceEvent* oldest, QORVRDeviceEvent* newest);
        void ClearWindow() { SetWindow(nullptr, nullptr); }
        // The window's newest event, null when the window is empty.
        QORVRDeviceEvent* NewestInWindow() const { return lower ? upper : nullptr; }
    };

    int Setup(int withNavigation);
    void FollowKinds(const QORRawCollint& references);
    void UpdateIterationBounds(int advance);
    void AdvanceBounds(QORThreadDataPool* parent);
    void KeepBounds(QORThreadDataPool* parent);
    int GetEventByRef(int reference, const QORListPtrQORVRDeviceEvent& list) const;
    int HasEventsToParse();

    QORVRDeviceEvent* NewestStep();
    QORVRDeviceEvent* OldestStep();
    QORVRDeviceEvent* OlderStep();
    QORVRDeviceEvent* NewerStep();
    void StandPastNewest();

    std::atomic<QORThreadDataPool*> _parent{nullptr};
    QORMTDataPool* _pool = nullptr;
    std::atomic<int> _setup{0};
    QORListPtrQORVRDeviceEvent _eventsToParse; // owned copies
    QORResourceLock _lock;                     // guards the events to parse
    // The kinds followed, in the order of the parent's positions.
    std::vector<FollowedKind> _kinds;
    // Where Setup builds the next list of kinds: kept for its memory only.
    std::vector<FollowedKind> _nextKinds;
    // Index in _kinds of the current event's kind; kNoCurrent past either end.
    static constexpr int kNoCurrent = -1;
    int _current = kNoCurrent;
};
