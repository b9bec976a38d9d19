#pragma once

#include "QORDataPool.h"
#include "QORExport.h"
#include "QORMutex.h"
#include "QORPointerArray.h"

#include <atomic>
#include <unordered_map>

class QORThreadDataPool;
class QORVRClientIterator;
class QORVRDeviceEvent;

// The pool into which every new event goes, from any thread. Consumers never
// walk it: each consuming thread has its own QORThreadDataPool, a private copy
// refreshed on demand, created at the first subscription of that thread and
// destroyed with the thread's last client.
//
// Each reference's backlog (its events pooled and not yet cleaned away) is
// bounded, in events and in bytes of values: past either bound the oldest
// events of that reference are destroyed and counted, so a consumer that is
// slow or stopped costs bounded memory. The newest event always stays.
//
// Not copyable: it owns its events and its thread pools.
class QORVR_EXPORT QORMTDataPool : public QORDataPool {
public:
    static constexpr int DefaultBacklogEvents = 1024;
    static constexpr long long DefaultBacklogBytes = 16LL * 1024 * 1024;

    QORMTDataPool();
    ~QORMTDataPool();
    QORMTDataPool(const QORMTDataPool&) = delete;
    QORMTDataPool& operator=(const QORMTDataPool&) = delete;

    // Puts the event (and any followers it has) at the head of its reference's
    // chain and takes ownership. Events must come with strictly increasing
    // stamps per reference; no time comparison is made. While no thread pool
    // exists nobody could ever see the event, so it is destroyed.
    void AddEvent(QORVRDeviceEvent* event);

    // Attaches the client to the thread pool of threadId (created when needed);
    // the client's parent becomes that thread pool. Nothing for a null client.
    void Subscribe(QORVRClientIterator* client, unsigned int threadId);

    // Detaches the client from the thread pool and destroys the thread pool
    // when it has no client left. Nothing for a null or unknown thread pool.
    void Unsubscribe(QORVRClientIterator* client, QORThreadDataPool* threadPool);

    // The bounds of every reference's backlog; a value below 1 keeps that
    // bound as it is. Any thread; applies from the next event on.
    void SetBacklogBound(int maxEvents, long long maxBytes);
    int GetBacklogEvents() const { return _maxBacklogEvents.load(); }
    long long GetBacklogBytes() const { return _maxBacklogBytes.load(); }
    // How many events of the reference were dropped for its bound so far.
    long long GetDroppedEvents(int reference);
    // The dropped events of every reference together.
    long long GetDroppedEventsTotal();

    // The base's cleaning, then the backlogs recounted from what is left,
    // under one hold of the lock.
    void Clean();

    int GetThreadPoolCount();
    // 0-based, in order of creation; null beyond the count.
    QORThreadDataPool* GetThreadPool(int index);

private:
    struct Backlog {
        int events = 0;
        long long bytes = 0;
        long long dropped = 0;
        // Set at the first drop of a burst, so that a burst traces once;
        // cleared when a cleaning finds the backlog back under half its bound.
        bool dropping = false;
    };

    static long long EventBytes(const QORVRDeviceEvent* event);
    // What a burst's first drop traces, once the lock is let go (a trace
    // writes to standard error, which may be slow).
    struct BurstStart {
        int reference = -1;
        int events = 0;
        long long bytes = 0;
        long long dropped = 0;
    };

    // The caller holds the write lock; position is the reference's.
    BurstStart CountArrival(int position, int events, long long bytes);
    // 1 when this drop starts a burst.
    int DropOldest(int position, Backlog& backlog);
    static void TraceBurstStart(const BurstStart& burst);
    void RecountBacklogs();

    std::atomic<int> _maxBacklogEvents{DefaultBacklogEvents};
    std::atomic<long long> _maxBacklogBytes{DefaultBacklogBytes};
    // By reference; under the pool's lock.
    std::unordered_map<int, Backlog> _backlogs;

    QORMutex _mutex; // guards the thread-pool array
    QORPointerArray<QORThreadDataPool> _threadPools;
    // The array's count, readable without the mutex by AddEvent.
    std::atomic<int> _threadPoolCount{0};
};
