// The pool every new event enters, from any thread, and its consuming threads' copies.

#include "QORMTDataPool.h"

#include "QORPoolTrace.h"
#include "QORThreadDataPool.h"
#include "QORTrace.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include <mutex>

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

    _lock.WriteLock();
    int i = _references.Size() > 0 ? _references.Locate(reference, 1) : 0;
    if (i > 0) {
        event->SetNextEvent(_heads[i]);
        _heads[i] = event;
    } else {
        _heads.Append(event);
        _tails.Append(event->TailEvent());
        _references.Append(reference);
    }
    _lock.WriteUnlock();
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
