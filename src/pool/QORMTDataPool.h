#pragma once

#include "QORDataPool.h"
#include "QORExport.h"
#include "QORMutex.h"
#include "QORPointerArray.h"

#include <atomic>

class QORThreadDataPool;
class QORVRClientIterator;
class QORVRDeviceEvent;

// The pool into which every new event goes, from any thread. Consumers never
// walk it: each consuming thread has its own QORThreadDataPool, a private copy
// refreshed on demand, created at the first subscription of that thread and
// destroyed with the thread's last client.
//
// Not copyable: it owns its events and its thread pools.
class QORVR_EXPORT QORMTDataPool : public QORDataPool {
public:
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

    int GetThreadPoolCount();
    // 0-based, in order of creation; null beyond the count.
    QORThreadDataPool* GetThreadPool(int index);

private:
    QORMutex _mutex; // guards the thread-pool array
    QORPointerArray<QORThreadDataPool> _threadPools;
    // The array's count, readable without the mutex by AddEvent.
    std::atomic<int> _threadPoolCount{0};
};
