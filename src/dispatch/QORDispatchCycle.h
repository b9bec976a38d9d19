#pragma once

#include "QORRawCollint.h"

#include <atomic>

class QORResourceLock;

// Decides when the shared event pool is cleaned: each time every registered
// dispatcher has dispatched at least once since the previous cleaning. A
// cleaning destroys only the events that were already there at the previous
// one, so an event lives until every dispatcher has had a chance to see it.
//
// One record per process, shared by count: GetDispatchCycle takes a hold
// (creating the record at first use), ReleaseDispatchCycle gives it back and
// the last one destroys it; the next GetDispatchCycle starts a new record
// whose identifiers begin again at 1. Dispatchers register in it; event
// iterators hold it without registering and only test the cycle (mark 0).
//
// Each registered dispatcher has one signed entry: phase x identifier while
// it has not dispatched in the current cycle, -phase x identifier once it
// has. Completing a cycle negates the phase, so every entry counts again as
// not dispatched without being touched.
//
// Every operation runs under one process-wide lock, which is taken before the
// device manager's instance lock and the pool's lock (MarkDispatched cleans
// under it); nothing takes them in the opposite order.
class QORDispatchCycle {
public:
    QORDispatchCycle(const QORDispatchCycle&) = delete;
    QORDispatchCycle& operator=(const QORDispatchCycle&) = delete;

    // The shared record, created at first use; each call counts one holder
    // more. Null when it could not be created.
    static QORDispatchCycle* GetDispatchCycle();
    // One holder fewer; the last one destroys the record.
    void ReleaseDispatchCycle();

    // A new identifier (1, 2, 3 ... never reused while the record lives),
    // entered as not yet dispatched in the current cycle; -1 without lock.
    int RegisterDispatcher();
    // The dispatcher is no longer waited for.
    void UnregisterDispatcher(int id);
    // Notes that dispatcher id has dispatched, then cleans the pool when the
    // cycle is complete. An identifier that is not registered (0, which event
    // iterators pass, or any value below 1) marks nothing and only tests the
    // cycle; with no dispatcher registered every call completes a cycle.
    void MarkDispatched(int id);

    // Diagnostics: how many cycles this record has completed (each cleaned
    // the pool when there was a device manager), and how many dispatchers are
    // registered.
    long GetCompletedCycles() const { return _completedCycles.load(std::memory_order_relaxed); }
    int GetRegisteredCount() const;

private:
    QORDispatchCycle() = default;
    ~QORDispatchCycle() = default;

    bool IsCycleComplete() const;
    void CompleteCycle();

    int _holders = 1;
    QORRawCollint _entries;
    int _nextIdentifier = 1;
    int _phase = 1;
    std::atomic<long> _completedCycles{0};

    static QORResourceLock& Lock();
    static QORDispatchCycle* _shared;
};
