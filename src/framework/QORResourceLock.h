#pragma once

#include "QORExport.h"

#include <shared_mutex>

// A readers/writer lock: several readers at once, or one writer alone. Not
// recursive: a thread holding it must not take it again. The lower-case
// forms make it usable with std::shared_lock and std::unique_lock.
class QORVR_EXPORT QORResourceLock {
public:
    QORResourceLock() = default;
    QORResourceLock(const QORResourceLock&) = delete;
    QORResourceLock& operator=(const QORResourceLock&) = delete;

    void ReadLock() { _lock.lock_shared(); }
    void ReadUnlock() { _lock.unlock_shared(); }
    void WriteLock() { _lock.lock(); }
    void WriteUnlock() { _lock.unlock(); }

    void lock_shared() { _lock.lock_shared(); }
    void unlock_shared() { _lock.unlock_shared(); }
    void lock() { _lock.lock(); }
    void unlock() { _lock.unlock(); }

private:
    std::shared_mutex _lock;
};
