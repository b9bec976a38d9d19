// The pool every new event enters, from any thread, and its consuming threads' copies.

#include "QORMTDataPool.h"

#include "QORPoolTrace.h"
#include "QORThreadDataPool.h"
#include "QORTrace.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

QORMTDataPool::QORMTDataPool() = default;

QORMTDataPool::~QORMTDataPool()
{
    {
        std::lock_guard<QORMutex> guard(_mutex);
        if (_threadPools.Count() > 0)
            QORPoolTrace().TraPutLN("QORMTDataPool::~QORMTDataPool --> some clients did not unsubscribed !!!");
        // Each thread pool detaches its remaining clients as it goes.
        for (int i = 0; i < _threadPools.Count(); ++i)
            delete _threadPools[i];
        _threadPools.Release();
        _threadPoolCount = 0;
    }
    Clean();
    Clean();
}

void QORMTDataPool::AddEvent(QORVRDeviceEvent* event)
{
    if (!event)
        return;
    if (_threadPoolCount.load(std::memory_order_acquire) == 0) {
        delete event;
        return;
    }
    const int reference = event->GetReference();
    event->SetPreviousEvent(nullptr);
    int arriving = 0;
    long long arrivingBytes = 0;
    for (QORVRDeviceEvent* e = event; e; e = e->NextEvent()) {
        ++arriving;
        arrivingBytes += EventBytes(e);
    }

    BurstStart burst;
    {
        std::unique_lock<QORResourceLock> guard(_lock);
        int i = _references.Size() > 0 ? _references.Locate(reference, 1) : 0;
        if (i > 0) {
            event->SetNextEvent(_heads[i]);
            _heads[i] = event;
        } else {
            _heads.Append(event);
            _tails.Append(event->TailEvent());
            _references.Append(reference);
            i = _references.Size();
        }
        burst = CountArrival(i, arriving, arrivingBytes);
    }
    // The trace is written after the lock is let go.
    if (burst.reference >= 0)
        TraceBurstStart(burst);
}

void QORMTDataPool::SetBacklogBound(int maxEvents, long long maxBytes)
{
    if (maxEvents >= 1)
        _maxBacklogEvents.store(maxEvents);
    if (maxBytes >= 1)
        _maxBacklogBytes.store(maxBytes);
}

long long QORMTDataPool::GetDroppedEvents(int reference)
{
    std::shared_lock<QORResourceLock> guard(_lock);
    auto found = _backlogs.find(reference);
    return found == _backlogs.end() ? 0 : found->second.dropped;
}

long long QORMTDataPool::GetDroppedEventsTotal()
{
    long long total = 0;
    std::shared_lock<QORResourceLock> guard(_lock);
    for (const auto& entry : _backlogs)
        total += entry.second.dropped;
    return total;
}

// In one hold of the lock: an event arriving between the cleaning and the
// recount would be counted against a backlog already cleaned away.
void QORMTDataPool::Clean()
{
    std::unique_lock<QORResourceLock> guard(_lock);
    CleanLocked();
    RecountBacklogs();
}

// What an event costs the pool: the object and its value arrays.
long long QORMTDataPool::EventBytes(const QORVRDeviceEvent* event)
{
    return static_cast<long long>(sizeof(QORVRDeviceEvent)) +
           static_cast<long long>(event->GetIntegerSize()) * static_cast<long long>(sizeof(int)) +
           static_cast<long long>(event->GetBooleanSize()) * static_cast<long long>(sizeof(int)) +
           static_cast<long long>(event->GetDoubleSize()) * static_cast<long long>(sizeof(double));
}

QORMTDataPool::BurstStart QORMTDataPool::CountArrival(int position, int events, long long bytes)
{
    Backlog& backlog = _backlogs[_references[position]];
    backlog.events += events;
    backlog.bytes += bytes;
    const int maxEvents = _maxBacklogEvents.load();
    const long long maxBytes = _maxBacklogBytes.load();
    bool started = false;
    while (backlog.events > 1 && (backlog.events > maxEvents || backlog.bytes > maxBytes))
        started = DropOldest(position, backlog) || started;
    if (!started)
        return BurstStart{};
    return BurstStart{_references[position], backlog.events, backlog.bytes, backlog.dropped};
}

// Destroys the tail of the position's chain. A cleaning mark on it goes too:
// the mark was the newest of the older generation, which is then all gone.
int QORMTDataPool::DropOldest(int position, Backlog& backlog)
{
    QORVRDeviceEvent* oldest = _tails[position];
    QORVRDeviceEvent* newTail = oldest ? oldest->PreviousEvent() : nullptr;
    if (!newTail) {
        // Counts out of step with the chain: what is there is within bound.
        backlog.events = 1;
        backlog.bytes = oldest ? EventBytes(oldest) : 0;
        return 0;
    }
    newTail->SetNextEvent(nullptr);
    if (position <= _cleanMarks.Size() && _cleanMarks[position] == oldest)
        _cleanMarks[position] = nullptr;
    _tails[position] = newTail;
    --backlog.events;
    backlog.bytes -= EventBytes(oldest);
    delete oldest;
    ++backlog.dropped;
    if (backlog.dropping)
        return 0;
    backlog.dropping = true;
    return 1;
}

void QORMTDataPool::TraceBurstStart(const BurstStart& burst)
{
    char line[160];
    std::snprintf(line, sizeof line,
                  "QORMTDataPool: the backlog of reference %d is full (%d events, %lld bytes): dropping its oldest "
                  "events (%lld so far)",
                  burst.reference, burst.events, burst.bytes, burst.dropped);
    QORPoolTrace().TraPutLN(line);
}

// After a cleaning: the counts of what each chain still holds; a reference
// no longer pooled keeps only its drop count.
void QORMTDataPool::RecountBacklogs()
{
    for (auto& entry : _backlogs) {
        entry.second.events = 0;
        entry.second.bytes = 0;
    }
    for (int i = 1; i <= _references.Size(); ++i) {
        Backlog& backlog = _backlogs[_references[i]];
        for (QORVRDeviceEvent* e = _heads[i]; e; e = e->NextEvent()) {
            ++backlog.events;
            backlog.bytes += EventBytes(e);
        }
    }
    const int maxEvents = _maxBacklogEvents.load();
    const long long maxBytes = _maxBacklogBytes.load();
    for (auto& entry : _backlogs)
        if (entry.second.events <= maxEvents / 2 && entry.second.bytes <= maxBytes / 2)
            entry.second.dropping = false;
}


void QORMTDataPool::Subscribe(QORVRClientIterator* client, unsigned int threadId)
{
    if (!client)
        return;
    std::lock_guard<QORMutex> guard(_mutex);
    QORThreadDataPool* threadPool = nullptr;
    for (int i = 0; i < _threadPools.Count() && _threadPools[i]; ++i) {
        if (_threadPools[i]->GetThreadId() == threadId) {
            threadPool = _threadPools[i];
            break;
        }
    }
    if (!threadPool) {
        threadPool = new QORThreadDataPool(this, threadId);
        _threadPools.Add(threadPool);
        _threadPoolCount = _threadPools.Count();
    }
    // Still under the mutex, so that a concurrent Unsubscribe of the thread's
    // last client cannot destroy the thread pool before the client is in it.
    threadPool->AddClient(client);
}

void QORMTDataPool::Unsubscribe(QORVRClientIterator* client, QORThreadDataPool* threadPool)
{
    if (!threadPool)
        return;
    std::lock_guard<QORMutex> guard(_mutex);
    // A thread pool already destroyed (by a concurrent Unsubscribe) is not touched.
    if (_threadPools.Find(threadPool) < 0)
        return;
    // A client that leaves is detached at once: it gets no word of the thread
    // pool's later synchronizations, so its pointers into it would go stale.
    if (threadPool->RemoveClient(client))
        client->SetParent(nullptr);
    if (threadPool->GetClientCount() == 0) {
        _threadPools.Remove(threadPool);
        _threadPoolCount = _threadPools.Count();
        delete threadPool;
    }
}

int QORMTDataPool::GetThreadPoolCount()
{
    std::lock_guard<QORMutex> guard(_mutex);
    return _threadPools.Count();
}

QORThreadDataPool* QORMTDataPool::GetThreadPool(int index)
{
    std::lock_guard<QORMutex> guard(_mutex);
    return index >= 0 && index < _threadPools.Count() ? _threadPools[index] : nullptr;
}
