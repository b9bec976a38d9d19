// One client's walk over the pooled events of the kinds it follows, merged by time stamp.

#include "QORVRClientIterator.h"

#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "QORVRDeviceEvent.h"

#include <mutex>
#include <shared_mutex>

namespace {

// Entry i of a 1-based list, or null beyond its end.
QORVRDeviceEvent* At(const QORListPtrQORVRDeviceEvent& list, int i)
{
    return i >= 1 && i <= list.Size() ? list[i] : nullptr;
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

} // namespace

bool QORVRClientIterator::BoundStamp::IsHeldFrom(const QORVRDeviceEvent* oldest) const
{
    return held && !(oldest->GetTimestamp() > stamp);
}

void QORVRClientIterator::FollowedKind::SetWindow(QORVRDeviceEvent* oldest, QORVRDeviceEvent* newest)
{
    lower = oldest;
    upper = newest;
    lowerStamp = oldest ? BoundStamp{true, oldest->GetTimestamp()} : BoundStamp{};
    upperStamp = newest ? BoundStamp{true, newest->GetTimestamp()} : BoundStamp{};
}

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
    for (FollowedKind& kind : _kinds)
        kind.SetWindow(At(parent->GetTails(), kind.position), At(parent->GetHeads(), kind.position));
    StandPastNewest();
}

QORVRClientIterator::~QORVRClientIterator()
{
    QORThreadDataPool* parent = _parent;
    if (parent && _pool)
        _pool->Unsubscribe(this, parent);
    _parent = nullptr;
    _pool = nullptr;

    std::unique_lock<QORResourceLock> guard(_lock);
    DestroyCopies(_eventsToParse);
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
    std::shared_lock<QORResourceLock> guard(_lock);
    return _eventsToParse.Size() > 0;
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
    std::shared_lock<QORResourceLock> guard(_lock);
    for (int i = 1; i <= _eventsToParse.Size(); ++i) {
        if (_eventsToParse[i])
            events.Append(*_eventsToParse[i]);
    }
    return events;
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
    {
        std::shared_lock<QORResourceLock> guard(_lock);
        if (_eventsToParse.Size() == 0) {
            _setup = 0;
            return 0;
        }
        FollowKinds(parent->GetReferenceList());
    }
    _setup = 1;

    if (withNavigation) {
        UpdateIterationBounds(0);
        NewestStep();
    }
    return 1;
}

// The kinds followed at the parent's positions as they now stand; each kind
// keeps its window until the bounds are found again (KeepBounds, AdvanceBounds).
void QORVRClientIterator::FollowKinds(const QORRawCollint& references)
{
    _nextKinds.clear();
    for (int i = 1; i <= references.Size(); ++i) {
        const int reference = references[i];
        if (GetEventByRef(reference, _eventsToParse) == 0)
            continue;
        FollowedKind kind;
        for (const FollowedKind& before : _kinds) {
            if (before.reference == reference) {
                kind = before;
                break;
            }
        }
        kind.reference = reference;
        kind.position = i;
        _nextKinds.push_back(kind);
    }
    _kinds.swap(_nextKinds);
}

// ---- walking ----------------------------------------------------------------

QORVRDeviceEvent* QORVRClientIterator::Current()
{
    if (!Setup(1) || _current == kNoCurrent)
        return nullptr;
    return _kinds[static_cast<size_t>(_current)].newerMark;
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
    for (FollowedKind& kind : _kinds) {
        kind.olderMark = kind.NewestInWindow();
        kind.newerMark = nullptr;
    }
    _current = kNoCurrent;
}

QORVRDeviceEvent* QORVRClientIterator::NewestStep()
{
    int best = kNoCurrent;
    QORVRDeviceEvent* bestUpper = nullptr;
    for (int k = 0; k < static_cast<int>(_kinds.size()); ++k) {
        FollowedKind& kind = _kinds[static_cast<size_t>(k)];
        QORVRDeviceEvent* upper = kind.NewestInWindow();
        kind.olderMark = upper;
        kind.newerMark = nullptr;
        if (!upper)
            continue;
        if (best == kNoCurrent || upper->IsMoreRecent(bestUpper) != 0) {
            best = k;
            bestUpper = upper;
        }
    }
    if (best != kNoCurrent)
        _kinds[static_cast<size_t>(best)].newerMark = bestUpper;
    _current = best;
    return bestUpper;
}

QORVRDeviceEvent* QORVRClientIterator::OldestStep()
{
    int best = kNoCurrent;
    QORVRDeviceEvent* bestLower = nullptr;
    for (int k = 0; k < static_cast<int>(_kinds.size()); ++k) {
        FollowedKind& kind = _kinds[static_cast<size_t>(k)];
        QORVRDeviceEvent* lower = kind.lower;
        kind.newerMark = lower;
        kind.olderMark = nullptr;
        if (!lower)
            continue;
        if (best == kNoCurrent || bestLower->IsMoreRecent(lower) == 1) {
            best = k;
            bestLower = lower;
        }
    }
    if (best != kNoCurrent)
        _kinds[static_cast<size_t>(best)].olderMark = bestLower;
    _current = best;
    return bestLower;
}

QORVRDeviceEvent* QORVRClientIterator::OlderStep()
{
    int chosen = kNoCurrent;
    QORVRDeviceEvent* candidate = nullptr;
    for (int k = 0; k < static_cast<int>(_kinds.size()); ++k) {
        const FollowedKind& kind = _kinds[static_cast<size_t>(k)];
        if (!kind.lower)
            continue; // empty window
        QORVRDeviceEvent* next;
        if (kind.newerMark) {
            next = kind.newerMark->NextEvent();
            if (!next || kind.lower->IsMoreRecent(next) == 1)
                continue; // nothing of this kind below the newer side within the window
        } else {
            next = kind.upper;
        }
        if (!candidate || next->IsMoreRecent(candidate) == 1) {
            candidate = next;
            chosen = k;
        }
    }

    if (!candidate) {
        // Past the oldest: every event is now on the newer side.
        _current = kNoCurrent;
        for (FollowedKind& kind : _kinds)
            kind.olderMark = nullptr;
        return nullptr;
    }
    _kinds[static_cast<size_t>(chosen)].newerMark = candidate;
    if (_current != kNoCurrent) {
        // The event left behind is no longer on the older side of its kind.
        FollowedKind& left = _kinds[static_cast<size_t>(_current)];
        QORVRDeviceEvent* below = left.olderMark ? left.olderMark->NextEvent() : nullptr;
        if (below && (!left.lower || left.lower->IsMoreRecent(below) == 1))
            below = nullptr;
        left.olderMark = below;
    }
    _current = chosen;
    return candidate;
}

QORVRDeviceEvent* QORVRClientIterator::NewerStep()
{
    int chosen = kNoCurrent;
    QORVRDeviceEvent* candidate = nullptr;
    for (int k = 0; k < static_cast<int>(_kinds.size()); ++k) {
        const FollowedKind& kind = _kinds[static_cast<size_t>(k)];
        QORVRDeviceEvent* previous;
        if (kind.olderMark) {
            previous = kind.olderMark->PreviousEvent();
            if (!previous || previous->IsMoreRecent(kind.upper) != 0)
                continue; // nothing of this kind above the older side within the window
        } else {
            previous = kind.lower;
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
        _current = kNoCurrent;
        for (FollowedKind& kind : _kinds)
            kind.newerMark = nullptr;
        return nullptr;
    }
    _kinds[static_cast<size_t>(chosen)].olderMark = candidate;
    if (_current != kNoCurrent) {
        FollowedKind& left = _kinds[static_cast<size_t>(_current)];
        QORVRDeviceEvent* above = left.newerMark ? left.newerMark->PreviousEvent() : nullptr;
        if (above && above->IsMoreRecent(left.upper) != 0)
            above = nullptr;
        left.newerMark = above;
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
    for (FollowedKind& kind : _kinds) {
        QORVRDeviceEvent* oldest = At(parent->GetTails(), kind.position);
        QORVRDeviceEvent* lower = nullptr;
        if (oldest)
            lower = kind.upperStamp.IsHeldFrom(oldest) ? kind.upper->PreviousEvent() : oldest;
        kind.SetWindow(lower, At(parent->GetHeads(), kind.position));
    }
}

// After a synchronization: the same windows, cut to what the parent still holds.
void QORVRClientIterator::KeepBounds(QORThreadDataPool* parent)
{
    for (FollowedKind& kind : _kinds) {
        QORVRDeviceEvent* oldest = At(parent->GetTails(), kind.position);
        if (!oldest) {
            kind.ClearWindow();
        } else if (!kind.lowerStamp.held) {
            // An empty window: keep the remembered upper bound while the parent still holds it.
            if (!kind.upperStamp.IsHeldFrom(oldest))
                kind.ClearWindow();
        } else if (kind.lowerStamp.IsHeldFrom(oldest)) {
            // The whole window is still held.
        } else if (kind.upperStamp.IsHeldFrom(oldest)) {
            // Its older part was cleaned away; the rest remains.
            kind.lower = oldest;
            kind.lowerStamp = BoundStamp{true, oldest->GetTimestamp()};
        } else {
            // The whole window was cleaned away: it stays empty.
            kind.ClearWindow();
        }
    }
}
