// The readers/writer lock on Linux: std::shared_mutex.

#include "QORResourceLock.h"

void QORResourceLock::lock_shared()
{
    _lock.lock_shared();
}

void QORResourceLock::unlock_shared()
{
    _lock.unlock_shared();
}

void QORResourceLock::lock()
{
    _lock.lock();
}

void QORResourceLock::unlock()
{
    _lock.unlock();
}
