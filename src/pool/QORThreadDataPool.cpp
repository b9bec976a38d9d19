// One consuming thread's private copy of the multi-thread pool.

#include "QORThreadDataPool.h"

#include "QORMTDataPool.h"
#include "QORPoolTrace.h"
#include "QORTrace.h"
#include "QORVRClientIterator.h"

#include <mutex>

QORThreadDataPool::QORThreadDataPool(QORMTDataPool* parent, unsigned int threadId)
    : _parent(parent), _threadId(threadId)
{
}

QORThreadDataPool::~QORThreadDataPool()
{
    {
        std::lock_guard<QORMutex> guard(_mutex);
        if (_clients.Count() > 0)
            QORPoolTrace().TraPutLN("QORThreadDataPool::~QORThreadDataPool --> some clients did not unsubscribed !!!");
        // The clients stay alive without parent and yield no event from now on.
        for (int i = 0; i < _clients.Count() && _clients[i]; ++i)
            _clients[i]->SetParent(nullptr);
        _clients.Release();
    }
    // Never cleaned before: the first cleaning only marks, the second destroys every copy.
    Clean();
    Clean();
    _parent = nullptr;
}

void QORThreadDataPool::AddClient(QORVRClientIterator* client)
{
    if (!client)
        return;
    std::lock_guard<QORMutex> guard(_mutex);
    _clients.Add(client);
    client->SetParent(this);
}

int QORThreadDataPool::RemoveClient(QORVRClientIterator* client)
{
    std::lock_guard<QORMutex> guard(_mutex);
    return _clients.Remove(client);
}

int QORThreadDataPool::GetClientCount()
{
    std::lock_guard<QORMutex> guard(_mutex);
    return _clients.Count();
}

void QORThreadDataPool::Synchronize()
{
    if (!_parent)
        return;
    _parent->DuplicatePool(_heads, _tails, _references);
    std::lock_guard<QORMutex> guard(_mutex);
    for (int i = 0; i < _clients.Count() && _clients[i]; ++i)
        _clients[i]->ParentModified();
}
