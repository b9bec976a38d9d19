#pragma once

// Library-internal: the process-wide state that the application's main loop
// serves, and the descriptor that wakes it. It outlives every application, so
// a worker thread may wake the loop at any time without racing its teardown.

#include <atomic>
#include <mutex>
#include <vector>

class QORCommand;
class QORMainThreadMessageQueue;
class QORWindow;

// Counts, per thread, the notifications and dispatches under way, so that the
// loop never destroys an object while a handler may still use it.
class QORDeliveryScope {
public:
    QORDeliveryScope();
    ~QORDeliveryScope();
    QORDeliveryScope(const QORDeliveryScope&) = delete;
    QORDeliveryScope& operator=(const QORDeliveryScope&) = delete;
    static int Depth();
};

class QORMainLoop {
public:
    static QORMainLoop& Get();

    // Monotonic clock in nanoseconds, the loop's time base.
    static long long Now();

    // Readable (as an epoll descriptor) while the wake counter is set or the
    // deadline has passed.
    int GetWakeFd() const { return _epollFd; }

    // Sets the wake counter. Any thread.
    void Signal();
    // The same from the loop's thread: skipped while a turn runs, since the
    // turn checks for pending work as it ends.
    void SignalFromLoopThread();

    // Waits at most timeoutMs (negative: without limit) for the descriptor;
    // returns 1 when something was ready.
    int Wait(int timeoutMs);
    // Clears what the last Wait found ready.
    void Drain();

    // The loop's thread only: arms the deadline when it is earlier than the
    // one armed; SetDeadline(0) disarms.
    void ArmEarlier(long long deadlineNs);
    void SetDeadline(long long deadlineNs);

    // Set by the application while a turn runs.
    std::atomic<bool> inTurn{false};

    // Guards the registries below. Slots of a registry are nulled instead of
    // erased while the loop walks them (walking > 0), and compacted after.
    std::mutex mutex;
    std::vector<QORMainThreadMessageQueue*> queues;
    std::vector<QORWindow*> windows;
    int walking = 0;
    std::vector<QORCommand*> delayedDestructions;

    // With the mutex held.
    template <typename T> void RemoveLocked(std::vector<T*>& registry, T* item)
    {
        for (auto& slot : registry) {
            if (slot == item)
                slot = nullptr;
        }
        if (walking == 0)
            CompactLocked(registry);
    }
    template <typename T> static void CompactLocked(std::vector<T*>& registry)
    {
        size_t kept = 0;
        for (T* item : registry) {
            if (item)
                registry[kept++] = item;
        }
        registry.resize(kept);
    }

private:
    QORMainLoop();

    int _epollFd;
    int _eventFd;
    int _timerFd;
    bool _timerReady;
    long long _armedDeadline;
};
