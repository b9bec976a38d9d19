// The readers/writer lock on Windows: a slim reader/writer lock, which needs
// no destruction and whose initial state is all zero.

#include "QORResourceLock.h"

#include <windows.h>

namespace {

PSRWLOCK AsSrwLock(void** storage)
{
    static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
    return reinterpret_cast<PSRWLOCK>(storage);
}

} // namespace

void QORResourceLock::lock_shared()
{
    ::AcquireSRWLockShared(AsSrwLock(&_lock));
}

void QORResourceLock::unlock_shared()
{
    ::ReleaseSRWLockShared(AsSrwLock(&_lock));
}

void QORResourceLock::lock()
{
    ::AcquireSRWLockExclusive(AsSrwLock(&_lock));
}

void QORResourceLock::unlock()
{
    ::ReleaseSRWLockExclusive(AsSrwLock(&_lock));
}
