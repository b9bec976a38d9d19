// The event pool: one chain of events per reference, newest first, and its followers.

#include "QORDataPool.h"

#include "QORVRDeviceEvent.h"

namespace {

// Marks a destination position already taken while realigning; references are
// never negative.
constexpr int takenReference = -1000;

} // namespace

QORDataPool::QORDataPool() = default;

QORDataPool::~QORDataPool() = default;

void QORDataPool::DestroyChain(QORVRDeviceEvent* head)
{
    if (!head)
        return;
    head->ApplyDeleteToFollowers();
    delete head;
}

void QORDataPool::Clean()
{
    _lock.WriteLock();
    CleanLocked();
    _lock.WriteUnlock();
}

void QORDataPool::CleanLocked()
{
    // Destroy the generation marked at the previous cleaning: each mark and
    // everything older. Between two cleanings positions are only added at the
    // end, so the marks still line up with the first positions.
    const int marks = _cleanMarks.Size();
    for (int i = 1; i <= marks && i <= _heads.Size(); ++i) {
        QORVRDeviceEvent* mark = _cleanMarks[i];
        if (!mark)
            continue;
        QORVRDeviceEvent* newTail = mark->PreviousEvent();
        _tails[i] = newTail;
        if (newTail)
            newTail->SetNextEvent(nullptr);
        else
            _heads[i] = nullptr;
        DestroyChain(mark);
        _cleanMarks[i] = nullptr;
    }

    // Drop the positions left empty; the later ones move down.
    int i = 1;
    while (i <= _references.Size()) {
        if (_heads[i]) {
            ++i;
            continue;
        }
        _references.RemovePosition(i);
        _heads.RemovePosition(i);
        _tails.RemovePosition(i);
    }

    _cleanMarks = _heads;
}

void QORDataPool::RealignDuplicate(QORListPtrQORVRDeviceEvent& dstHeads, QORListPtrQORVRDeviceEvent& dstTails,
                                   QORRawCollint& dstRefs) const
{
    const int count = _references.Size();
    QORListPtrQORVRDeviceEvent alignedHeads(count);
    QORListPtrQORVRDeviceEvent alignedTails(count);
    for (int i = 1; i <= count; ++i) {
        int j = dstRefs.Size() > 0 ? dstRefs.Locate(_references[i], 1) : 0;
        if (j > 0) {
            alignedHeads.Append(dstHeads[j]);
            alignedTails.Append(dstTails[j]);
            dstRefs[j] = takenReference;
        } else {
            alignedHeads.Append(nullptr);
            alignedTails.Append(nullptr);
        }
    }

    // The references the source no longer holds lose their chains.
    for (int j = 1; j <= dstRefs.Size() && j <= dstHeads.Size(); ++j) {
        if (dstRefs[j] != takenReference && dstHeads[j])
            DestroyChain(dstHeads[j]);
    }
    dstHeads = alignedHeads;
    dstTails = alignedTails;
    dstRefs = _references;
}

void QORDataPool::DuplicatePool(QORListPtrQORVRDeviceEvent& dstHeads, QORListPtrQORVRDeviceEvent& dstTails,
                                QORRawCollint& dstRefs)
{
    _lock.ReadLock();
    const int count = _references.Size();

    // Realign: destination position i takes over the chain the destination
    // already holds for the reference at source position i, if any. Between
    // two cleanings the references rarely change, and then every position
    // already holds its own chain.
    if (dstRefs != _references || dstHeads.Size() != count || dstTails.Size() != count)
        RealignDuplicate(dstHeads, dstTails, dstRefs);

    for (int i = 1; i <= count; ++i) {
        // Copy what arrived since the previous duplication: every source event
        // more recent than the destination's head (all of them into an empty chain).
        QORVRDeviceEvent* first = nullptr;
        QORVRDeviceEvent* last = nullptr;
        for (QORVRDeviceEvent* e = _heads[i]; e; e = e->NextEvent()) {
            if (e->IsMoreRecent(dstHeads[i]) == 0)
                break;
            QORVRDeviceEvent* copy = new QORVRDeviceEvent(*e);
            if (last)
                last->SetNextEvent(copy);
            else
                first = copy;
            last = copy;
        }
        if (first) {
            if (dstHeads[i])
                last->SetNextEvent(dstHeads[i]);
            dstHeads[i] = first;
            if (!dstTails[i])
                dstTails[i] = last;
        }

        // Trim what the source has cleaned away: the copies older than its oldest event.
        QORVRDeviceEvent* sourceTail = _tails[i];
        if (!sourceTail) {
            DestroyChain(dstHeads[i]);
            dstHeads[i] = nullptr;
            dstTails[i] = nullptr;
            continue;
        }
        if (!dstTails[i])
            continue;
        QORVRDeviceEvent* cut = dstTails[i]->NextEvent();
        while (sourceTail->IsMoreRecent(dstTails[i]) == 1) {
            cut = dstTails[i];
            dstTails[i] = cut->PreviousEvent();
        }
        DestroyChain(cut);
        if (!dstTails[i])
            dstHeads[i] = nullptr;
    }
    _lock.ReadUnlock();
}
