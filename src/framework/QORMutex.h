#pragma once

#include "QORExport.h"

#include <mutex>

// An exclusive lock, never locked twice by one thread. lock/unlock make it
// usable with std::lock_guard and std::unique_lock.
class QORVR_EXPORT QORMutex {
public:
    QORMutex(int = 0, int = 0, int = 0) {}
    QORMutex(const QORMutex&) = delete;
    QORMutex& operator=(const QORMutex&) = delete;

    void Lock() { _mutex.lock(); }
    void Unlock() { _mutex.unlock(); }

    void lock() { _mutex.lock(); }
    void unlock() { _mutex.unlock(); }

private:
    std::mutex _mutex;
};
