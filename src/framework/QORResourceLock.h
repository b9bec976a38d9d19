#pragma once

#include "QORExport.h"

#if !defined(_WIN32)
#include <shared_mutex>
#endif

// A readers/writer lock: several readers at once, or one writer alone. Not
// recursive: a thread holding it must not take it again. The lower-case
// forms make it usable with std::shared_lock and std::unique_lock.
//
// Linux: std::shared_mutex (QORResourceLockLinux.cpp). Windows: the
// system's slim reader/writer lock (QORResourceLockWindows.cpp); mingw-w64's
// std::shared_mutex, over winpthreads' rwlock, was seen to let a writer
// change the pool while a reader held it.
class QORVR_EXPORT QORResourceLock {
public:
    QORResourceLock() = default;
    QORResourceLock(const QORResourceLock&) = delete;
    QORResourceLock& operator=(const QORResourceLock&) = delete;

    void ReadLock() { lock_shared(); }
    void ReadUnlock() { unlock_shared(); }
    void WriteLock() { lock(); }
    void WriteUnlock() { unlock(); }

    void lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

private:
#if defined(_WIN32)
    void* _lock = nullptr; // an SRWLOCK: one pointer, SRWLOCK_INIT is null
#else
    std::shared_mutex _lock;
#endif
};
