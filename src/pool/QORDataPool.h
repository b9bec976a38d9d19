#pragma once

#include "QORExport.h"
#include "QORListPtrQORVRDeviceEvent.h"
#include "QORRawCollint.h"
#include "QORResourceLock.h"

class QORVRDeviceEvent;

// Device events kept one chain per event reference, newest first. Position i
// of the reference list, the heads and the tails describes one reference; the
// pool owns every event of its chains.
//
// Clean collects in two generations: an event survives the first cleaning
// after its arrival and dies at the second. DuplicatePool brings another
// pool's lists up to date with this one, copying only what is new and
// dropping what this pool has cleaned away.
//
// Destroying a QORDataPool does not destroy the events: the derived pools
// clean twice first.
class QORVR_EXPORT QORDataPool {
public:
    QORDataPool();
    ~QORDataPool();
    QORDataPool(const QORDataPool&) = delete;
    QORDataPool& operator=(const QORDataPool&) = delete;

    // Destroys every event already present at the previous Clean and drops the
    // positions left empty; the heads as they then stand mark the next generation.
    void Clean();

    // Makes the given lists (those of a pool owned by the calling thread alone)
    // mirror this pool: the same references at the same positions, and chains
    // of copies of this pool's events.
    void DuplicatePool(QORListPtrQORVRDeviceEvent& heads, QORListPtrQORVRDeviceEvent& tails,
                       QORRawCollint& references);

    // Direct views of the lists, for the thread that owns the pool (a thread
    // pool's iterators) or for a caller that knows no other thread changes it.
    const QORRawCollint& GetReferenceList() const { return _references; }
    const QORListPtrQORVRDeviceEvent& GetHeads() const { return _heads; }
    const QORListPtrQORVRDeviceEvent& GetTails() const { return _tails; }
    const QORListPtrQORVRDeviceEvent& GetCleanMarks() const { return _cleanMarks; }

    // Destroys a chain from its head on; nothing for null.
    static void DestroyChain(QORVRDeviceEvent* head);

protected:
    // Clean's work; the caller holds the write lock.
    void CleanLocked();
    // DuplicatePool's first step, under the read lock: the destination's
    // positions put in the order of this pool's references, the chains of
    // references gone destroyed.
    void RealignDuplicate(QORListPtrQORVRDeviceEvent& heads, QORListPtrQORVRDeviceEvent& tails,
                          QORRawCollint& references) const;

    QORResourceLock _lock;
    QORRawCollint _references;
    QORListPtrQORVRDeviceEvent _heads;
    QORListPtrQORVRDeviceEvent _tails;
    QORListPtrQORVRDeviceEvent _cleanMarks;
};
