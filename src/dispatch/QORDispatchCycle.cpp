// The shared record of which dispatchers have dispatched, deciding when the pool is cleaned.

#include "QORDispatchCycle.h"

#include "QORDeviceManager.h"
#include "QORResourceLock.h"

#include <mutex>
#include <new>
#include <shared_mutex>

QORDispatchCycle* QORDispatchCycle::_shared = nullptr;

QORResourceLock& QORDispatchCycle::Lock()
{
    // Made at first use, whatever the order in which the globals of the
    // program start, and never destroyed, so that a holder released late in
    // the process's exit still finds it.
    static QORResourceLock* lock = new QORResourceLock();
    return *lock;
}

QORDispatchCycle* QORDispatchCycle::GetDispatchCycle()
{
    std::lock_guard<QORResourceLock> guard(Lock());
    if (_shared)
        ++_shared->_holders;
    else
        _shared = new (std::nothrow) QORDispatchCycle();
    return _shared;
}

void QORDispatchCycle::ReleaseDispatchCycle()
{
    std::lock_guard<QORResourceLock> guard(Lock());
    if (--_holders > 0)
        return;
    if (_shared == this)
        _shared = nullptr;
    delete this;
}

int QORDispatchCycle::RegisterDispatcher()
{
    std::lock_guard<QORResourceLock> guard(Lock());
    const int id = _nextIdentifier++;
    _entries.Append(_phase * id);
    return id;
}

void QORDispatchCycle::UnregisterDispatcher(int id)
{
    if (id == 0)
        return;
    std::lock_guard<QORResourceLock> guard(Lock());
    for (int i = _entries.Size(); i >= 1; --i) {
        if (_entries[i] == id || _entries[i] == -id)
            _entries.RemovePosition(i);
    }
}

void QORDispatchCycle::MarkDispatched(int id)
{
    std::lock_guard<QORResourceLock> guard(Lock());
    // Identifiers start at 1: a negative one would match an entry that has
    // dispatched and turn it back into one that has not.
    if (id > 0) {
        const int waiting = _phase * id;
        for (int i = 1; i <= _entries.Size(); ++i) {
            if (_entries[i] == waiting)
                _entries[i] = -waiting;
        }
    }
    if (IsCycleComplete())
        CompleteCycle();
}

int QORDispatchCycle::GetRegisteredCount() const
{
    std::shared_lock<QORResourceLock> guard(Lock());
    return _entries.Size();
}

bool QORDispatchCycle::IsCycleComplete() const
{
    for (int i = 1; i <= _entries.Size(); ++i) {
        if (_entries[i] * _phase > 0)
            return false;
    }
    return true;
}

void QORDispatchCycle::CompleteCycle()
{
    // Dispatchers and event iterators hold the device manager while they
    // mark, so this only takes one more hold on it.
    if (QORDeviceManager* manager = QORDeviceManager::GetDeviceManager()) {
        manager->CleanPool();
        manager->ReleaseDeviceManager();
    }
    _phase = -_phase;
    _completedCycles.fetch_add(1, std::memory_order_relaxed);
}
