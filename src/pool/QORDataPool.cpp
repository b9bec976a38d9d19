// The event pool: one chain of events per reference, newest first, and its followers.

#include "QORDataPool.h"

#include "QORVRDeviceEvent.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// Puts before the destination's head a copy of every source event more recent
// than it (all of them into an empty chain), in the source's order.
void CopyArrivals(QORVRDeviceEvent* sourceHead, QORVRDeviceEvent*& head, QORVRDeviceEvent*& tail)
{
    QORVRDeviceEvent* first = nullptr;
    QORVRDeviceEvent* last = nullptr;
    for (QORVRDeviceEvent* e = sourceHead; e && e->IsMoreRecent(head) != 0; e = e->NextEvent()) {
        QORVRDeviceEvent* copy = new QORVRDeviceEvent(*e);
        if (last)
            last->SetNextEvent(copy);
        else
            first = copy;
        last = copy;
    }
    if (!first)
        return;
    if (head)
        last->SetNextEvent(head);
    head = first;
    if (!tail)
        tail = last;
}

// Destroys the copies older than the source's oldest event: what the source
// has cleaned away. With no source tail, the source chain is gone, and so
// goes the copy.
void TrimCleaned(const QORVRDeviceEvent* sourceTail, QORVRDeviceEvent*& head, QORVRDeviceEvent*& tail)
{
    if (!sourceTail) {
        QORDataPool::DestroyChain(head);
        head = nullptr;
        tail = nullptr;
        return;
    }
    if (!tail)
        return;
    QORVRDeviceEvent* cut = tail->NextEvent();
    while (sourceTail->IsMoreRecent(tail) == 1) {
        cut = tail;
        tail = cut->PreviousEvent();
    }
    QORDataPool::DestroyChain(cut);
    if (!tail)
        head = nullptr;
}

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
    std::unique_lock<QORResourceLock> guard(_lock);
    CleanLocked();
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
    // taken[j]: the destination's position j moved to the source's order.
    std::vector<bool> taken(dstRefs.Size() + 1, false);
    for (int i = 1; i <= count; ++i) {
        int j = dstRefs.Size() > 0 ? dstRefs.Locate(_references[i], 1) : 0;
        if (j > 0) {
            alignedHeads.Append(dstHeads[j]);
            alignedTails.Append(dstTails[j]);
            taken[j] = true;
        } else {
            alignedHeads.Append(nullptr);
            alignedTails.Append(nullptr);
        }
    }

    // The references the source no longer holds lose their chains.
    for (int j = 1; j <= dstRefs.Size() && j <= dstHeads.Size(); ++j) {
        if (!taken[j] && dstHeads[j])
            DestroyChain(dstHeads[j]);
    }
    dstHeads = alignedHeads;
    dstTails = alignedTails;
    dstRefs = _references;
}

void QORDataPool::DuplicatePool(QORListPtrQORVRDeviceEvent& dstHeads, QORListPtrQORVRDeviceEvent& dstTails,
                                QORRawCollint& dstRefs)
{
    std::shared_lock<QORResourceLock> guard(_lock);
    const int count = _references.Size();

    // Realign: destination position i takes over the chain the destination
    // already holds for the reference at source position i, if any. Between
    // two cleanings the references rarely change, and then every position
    // already holds its own chain.
    if (dstRefs != _references || dstHeads.Size() != count || dstTails.Size() != count)
        RealignDuplicate(dstHeads, dstTails, dstRefs);

    for (int i = 1; i <= count; ++i) {
        CopyArrivals(_heads[i], dstHeads[i], dstTails[i]);
        TrimCleaned(_tails[i], dstHeads[i], dstTails[i]);
    }
}
