#pragma once

#include "QORDataPool.h"
#include "QORExport.h"
#include "QORMutex.h"
#include "QORPointerArray.h"

class QORMTDataPool;
class QORVRClientIterator;

// One consuming thread's private copy of the multi-thread pool. Its chains are
// used by that thread alone and carry no lock; Synchronize refreshes them from
// the parent and tells every client that the positions may have moved.
//
// Made and destroyed by QORMTDataPool only. Not copyable.
class QORVR_EXPORT QORThreadDataPool : public QORDataPool {
public:
    QORThreadDataPool(QORMTDataPool* parent, unsigned int threadId);
    ~QORThreadDataPool();
    QORThreadDataPool(const QORThreadDataPool&) = delete;
    QORThreadDataPool& operator=(const QORThreadDataPool&) = delete;

    unsigned int GetThreadId() const { return _threadId; }
    QORMTDataPool* GetParent() const { return _parent; }

    // Records the client once and makes this pool its parent (the client then
    // sets itself up again). Nothing for null.
    void AddClient(QORVRClientIterator* client);
    // 1 when the client was one of this pool's, else 0.
    int RemoveClient(QORVRClientIterator* client);
    int GetClientCount();

    // Copies the parent's new events into this pool, trims what the parent has
    // cleaned away, and clears every client's set-up.
    void Synchronize();

private:
    QORMutex _mutex; // guards the client array
    QORPointerArray<QORVRClientIterator> _clients;
    QORMTDataPool* _parent;
    unsigned int _threadId;
};
