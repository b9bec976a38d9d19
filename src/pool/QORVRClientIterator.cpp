// One client's walk over the pooled events of the kinds it follows, merged by time stamp.

#include "QORVRClientIterator.h"

#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "QORVRDeviceEvent.h"

namespace {

// Entry i of a 1-based list, or null beyond its end.
QORVRDeviceEvent* At(const QORListPtrQORVRDeviceEvent& list, int i)
{
    return i >= 1 && i <= list.Size() ? list[i] : nullptr;
}

// A window bound is found again by its reference and its time stamp alone, so
// its copy leaves out the values and the kind's description.
QORVRDeviceEvent* BoundCopyOf(const QORVRDeviceEvent* event)
{
    if (!event)
        return nullptr;
    return new QORVRDeviceEvent(event->GetDeviceDriverID(), event->GetReference(), event->GetTimestamp(), nullptr,
                                nullptr);
}

// Destroys the owned copies of a list, from the last to the first, and empties it.
void DestroyCopies(QORListPtrQORVRDeviceEvent& copies)
{
    for (int i = copies.Size(); i >= 1; --i) {
        delete copies[i];
        copies[i] = nullptr;
    }
    copies.RemoveAll(QORCollec::KeepMemory);
}

void SetNulls(QORListPtrQORVRDeviceEvent& list, int count)
{
    list.Size(count);
    for (int i = 1; i <= count; ++i)
        list[i] = nullptr;
}

} // namespace

QORVRClientIterator::QORVRClientIterator(QORMTDataPool* pool, QORListValQORVRDeviceEvent& events,
                                         unsigned int threadId)
    : _pool(pool)
{
    for (int i = 1; i <= events.Size(); ++i)
        _eventsToParse.Append(new QORVRDeviceEvent(events[i]));
    if (pool)
        pool->Subscribe(this, threadId);

    QORThreadDataPool* parent = _parent;
    if (!parent)
        return;
    // The first windows cover everything the thread pool holds.
    Setup(0);
    _lower = parent->GetTails();
    _upper = parent->GetHeads();
    UpdateIterationLimitsCpy();
    StandPastNewest();
}

QORVRClientIterator::~QORVRClientIterator()
{
    QORThreadDataPool* parent = _parent;
    if (parent && _pool)
        _pool->Unsubscribe(this, parent);
    _parent = nullptr;
    _pool = nullptr;

    _lock.WriteLock();
    DestroyCopies(_eventsToParse);
    _lock.WriteUnlock();

    DestroyCopies(_lowerCopies);
    DestroyCopies(_upperCopies);
}

void QORVRClientIterator::ParentModified()
{
    _setup = 0;
}

void QORVRClientIterator::SetParent(QORThreadDataPool* parent)
{
    _parent = parent;
    _setup = 0;
}

int QORVRClientIterator::HasEventsToParse()
{
    _lock.ReadLock();
    int has = _eventsToParse.Size() > 0;
    _lock.ReadUnlock();
    return has;
}

int QORVRClientIterator::GetEventByRef(int reference, const QORListPtrQORVRDeviceEvent& list) const
{
    for (int i = 1; i <= list.Size(); ++i) {
        QORVRDeviceEvent* event = list[i];
        if (event && event->GetReference() == reference)
            return i;
    }
    return 0;
}

QORListValQORVRDeviceEvent QORVRClientIterator::GetEventsToParse()
{
    QORListValQORVRDeviceEvent events;
    _lock.ReadLock();
    for (int i = 1; i <= _eventsToParse.Size(); ++i) {
        if (_eventsToParse[i])
            events.Append(*_eventsToParse[i]);
    }
    _lock.ReadUnlock();
    return events;
}

int QORVRClientIterator::FollowedPosition(int k) const
{
    return _followed[k];
}

int QORVRClientIterator::Setup(int withNavigation)
{
    if (_setup == 1)
        return 1;
    QORThreadDataPool* parent = _parent;
    if (!parent) {
        _setup = 0;
        return 0;
    }
    _lock.ReadLock();
    if (_eventsToParse.Size() == 0) {
        _lock.ReadUnlock();
        _setup = 0;
        return 0;
    }
    _followed.RemoveAll(QORCollec::KeepMemory);
    const QORRawCollint& references = parent->GetReferenceList();
    for (int i = 1; i <= references.Size(); ++i) {
        if (GetEventByRef(references[i], _eventsToParse) > 0)
            _followed.Append(i);
    }
    _lock.ReadUnlock();
    _setup = 1;

    if (withNavigation) {
        UpdateIterationBounds(0);
        NewestStep();
    }
    return 1;
}

// ---- walking ----------------------------------------------------------------

QORVRDeviceEvent* QORVRClientIterator::Current()
{
    if (!Setup(1) || _current == 0)
        return nullptr;
    return At(_newerMarks, _current);
}

QORVRDeviceEvent* QORVRClientIterator::Newest()
{
    return Setup(1) ? NewestStep() : nullptr;
}

QORVRDeviceEvent* QORVRClientIterator::Oldest()
{
    return Setup(1) ? OldestStep() : nullptr;
}

QORVRDeviceEvent* QORVRClientIterator::Older()
{
    return Setup(1) ? OlderStep() : nullptr;
}

QORVRDeviceEvent* QORVRClientIterator::Newer()
{
    return Setup(1) ? NewerStep() : nullptr;
}

void QORVRClientIterator::StandPastNewest()
{
    const int n = _followed.Size();
    _olderMarks.Size(n);
    _newerMarks.Size(n);
    for (int k = 1; k <= n; ++k) {
        int p = FollowedPosition(k);
        _olderMarks[k] = At(_lower, p) ? At(_upper, p) : nullptr;
        _newerMarks[k] = nullptr;
    }
    _current = 0;
}

QORVRDeviceEvent* QORVRClientIterator::NewestStep()
{
    const int n = _followed.Size();
    int best = 0;
    QORVRDeviceEvent* bestUpper = nullptr;
    _olderMarks.Size(n);
    for (int k = 1; k <= n; ++k) {
        int p = FollowedPosition(k);
        QORVRDeviceEvent* upper = At(_lower, p) ? At(_upper, p) : nullptr;
        _olderMarks[k] = upper;
        if (!upper)
            continue;
        if (best == 0 || upper->IsMoreRecent(bestUpper) != 0) {
            best = k;
            bestUpper = upper;
        }
    }
    SetNulls(_newerMarks, n);
    if (best)
        _newerMarks[best] = bestUpper;
    _current = best;
    return bestUpper;
}

QORVRDeviceEvent* QORVRClientIterator::OldestStep()
{
    const int n = _followed.Size();
    int best = 0;
    QORVRDeviceEvent* bestLower = nullptr;
    _newerMarks.Size(n);
    for (int k = 1; k <= n; ++k) {
        QORVRDeviceEvent* lower = At(_lower, FollowedPosition(k));
        _newerMarks[k] = lower;
        if (!lower)
            continue;
        if (best == 0 || bestLower->IsMoreRecent(lower) == 1) {
            best = k;
            bestLower = lower;
        }
    }
    SetNulls(_olderMarks, n);
    if (best)
        _olderMarks[best] = bestLower;
    _current = best;
    return bestLower;
}

QORVRDeviceEvent* QORVRClientIterator::OlderStep()
{
    const int n = _followed.Size();
    if (_olderMarks.Size() != n || _newerMarks.Size() != n)
        StandPastNewest();

    int chosen = 0;
    QORVRDeviceEvent* candidate = nullptr;
    for (int k = 1; k <= n; ++k) {
        int p = FollowedPosition(k);
        QORVRDeviceEvent* lower = At(_lower, p);
        if (!lower)
            continue; // empty window
        QORVRDeviceEvent* mark = _newerMarks[k];
        QORVRDeviceEvent* next;
        if (mark) {
            next = mark->NextEvent();
            if (!next || lower->IsMoreRecent(next) == 1)
                continue; // nothing of this kind below the newer side within the window
        } else {
            next = At(_upper, p);
        }
        if (!candidate || next->IsMoreRecent(candidate) == 1) {
            candidate = next;
            chosen = k;
        }
    }

    if (!candidate) {
        // Past the oldest: every event is now on the newer side.
        _current = 0;
        for (int k = 1; k <= n; ++k)
            _olderMarks[k] = nullptr;
        return nullptr;
    }
    _newerMarks[chosen] = candidate;
    if (_current > 0) {
        // The event left behind is no longer on the older side of its kind.
        QORVRDeviceEvent* left = _olderMarks[_current];
        QORVRDeviceEvent* below = left ? left->NextEvent() : nullptr;
        QORVRDeviceEvent* lower = At(_lower, FollowedPosition(_current));
        if (below && (!lower || lower->IsMoreRecent(below) == 1))
            below = nullptr;
        _olderMarks[_current] = below;
    }
    _current = chosen;
    return candidate;
}

QORVRDeviceEvent* QORVRClientIterator::NewerStep()
{
    const int n = _followed.Size();
    if (_olderMarks.Size() != n || _newerMarks.Size() != n)
        StandPastNewest();

    int chosen = 0;
    QORVRDeviceEvent* candidate = nullptr;
    for (int k = 1; k <= n; ++k) {
        int p = FollowedPosition(k);
        QORVRDeviceEvent* mark = _olderMarks[k];
        QORVRDeviceEvent* previous;
        if (mark) {
            previous = mark->PreviousEvent();
            if (!previous || previous->IsMoreRecent(At(_upper, p)) != 0)
                continue; // nothing of this kind above the older side within the window
        } else {
            previous = At(_lower, p);
            if (!previous)
                continue;
        }
        if (!candidate || previous->IsMoreRecent(candidate) == 0) {
            candidate = previous;
            chosen = k;
        }
    }

    if (!candidate) {
        // Past the newest: every event is now on the older side.
        _current = 0;
        for (int k = 1; k <= n; ++k)
            _newerMarks[k] = nullptr;
        return nullptr;
    }
    _olderMarks[chosen] = candidate;
    if (_current > 0) {
        QORVRDeviceEvent* left = _newerMarks[_current];
        QORVRDeviceEvent* above = left ? left->PreviousEvent() : nullptr;
        if (above && above->IsMoreRecent(At(_upper, FollowedPosition(_current))) != 0)
            above = nullptr;
        _newerMarks[_current] = above;
    }
    _current = chosen;
    return candidate;
}

// ---- windows ----------------------------------------------------------------

void QORVRClientIterator::Synchronize()
{
    QORThreadDataPool* parent = _parent;
    if (!parent || !HasEventsToParse())
        return;
    parent->Synchronize();
    Setup(1);
}

void QORVRClientIterator::UpdateIterationBounds()
{
    if (!_parent.load() || !HasEventsToParse())
        return;
    Setup(0);
    UpdateIterationBounds(1);
    NewestStep();
}

void QORVRClientIterator::UpdateIterationBounds(int advance)
{
    QORThreadDataPool* parent = _parent;
    if (!parent)
        return;
    if (_setup == 0)
        Setup(0);
    if (advance)
        AdvanceBounds(parent);
    else
        KeepBounds(parent);
}

// Each window opens on the events newer than its previous upper bound, or on
// the whole chain when there was none or the parent no longer holds it.
void QORVRClientIterator::AdvanceBounds(QORThreadDataPool* parent)
{
    const QORListPtrQORVRDeviceEvent& tails = parent->GetTails();
    const int m = tails.Size();
    QORListPtrQORVRDeviceEvent& lower = _newLower;
    SetNulls(lower, m);
    for (int k = 1; k <= _followed.Size(); ++k) {
        int p = FollowedPosition(k);
        QORVRDeviceEvent* oldest = At(tails, p);
        if (!oldest)
            continue;
        int j = GetEventByRef(oldest->GetReference(), _upperCopies);
        if (j > 0 && oldest->IsMoreRecent(_upperCopies[j]) == 0)
            lower[p] = _upper[j]->PreviousEvent(); // the previous upper bound is still held
        else
            lower[p] = oldest;
    }
    _lower = lower;
    _upper = parent->GetHeads();
    UpdateIterationLimitsCpy();
}

// After a synchronization: the same windows, found again by reference, cut to
// what the parent still holds.
void QORVRClientIterator::KeepBounds(QORThreadDataPool* parent)
{
    const QORListPtrQORVRDeviceEvent& tails = parent->GetTails();
    const int m = tails.Size();
    QORListPtrQORVRDeviceEvent& lower = _newLower;
    QORListPtrQORVRDeviceEvent& upper = _newUpper;
    QORListPtrQORVRDeviceEvent& lowerCopies = _newLowerCopies;
    QORListPtrQORVRDeviceEvent& upperCopies = _newUpperCopies;
    SetNulls(lower, m);
    SetNulls(upper, m);
    SetNulls(lowerCopies, m);
    SetNulls(upperCopies, m);

    for (int k = 1; k <= _followed.Size(); ++k) {
        int p = FollowedPosition(k);
        QORVRDeviceEvent* oldest = At(tails, p);
        if (!oldest)
            continue;
        const int reference = oldest->GetReference();
        int j = GetEventByRef(reference, _lowerCopies);
        if (j == 0) {
            // An empty window: keep the remembered upper bound while the parent still holds it.
            int j2 = GetEventByRef(reference, _upperCopies);
            if (j2 > 0 && oldest->IsMoreRecent(_upperCopies[j2]) == 0) {
                upper[p] = _upper[j2];
                upperCopies[p] = _upperCopies[j2];
                _upperCopies[j2] = nullptr;
            }
        } else if (oldest->IsMoreRecent(_lowerCopies[j]) == 0) {
            // The whole window is still held.
            lower[p] = _lower[j];
            upper[p] = _upper[j];
            lowerCopies[p] = _lowerCopies[j];
            upperCopies[p] = _upperCopies[j];
            _lowerCopies[j] = nullptr;
            _upperCopies[j] = nullptr;
        } else if (_upperCopies[j] && oldest->IsMoreRecent(_upperCopies[j]) == 0) {
            // Its older part was cleaned away; the rest remains.
            lower[p] = oldest;
            upper[p] = _upper[j];
            lowerCopies[p] = BoundCopyOf(oldest);
            upperCopies[p] = _upperCopies[j];
            _upperCopies[j] = nullptr;
        }
        // Otherwise the whole window was cleaned away: it stays empty.
    }
    _lower = lower;
    _upper = upper;
    DestroyCopies(_lowerCopies);
    DestroyCopies(_upperCopies);
    _lowerCopies = lowerCopies;
    _upperCopies = upperCopies;
    // The copies are owned by the lists just assigned.
    lowerCopies.RemoveAll(QORCollec::KeepMemory);
    upperCopies.RemoveAll(QORCollec::KeepMemory);
}

// Copies of the bounds of the followed positions; the windows are found again
// by these after a synchronization. Positions not followed are never looked up.
void QORVRClientIterator::UpdateIterationLimitsCpy()
{
    DestroyCopies(_lowerCopies);
    DestroyCopies(_upperCopies);
    const int m = _upper.Size();
    SetNulls(_lowerCopies, m);
    SetNulls(_upperCopies, m);
    for (int k = 1; k <= _followed.Size(); ++k) {
        int p = FollowedPosition(k);
        if (p > m)
            continue;
        _lowerCopies[p] = BoundCopyOf(At(_lower, p));
        _upperCopies[p] = BoundCopyOf(At(_upper, p));
    }
}
