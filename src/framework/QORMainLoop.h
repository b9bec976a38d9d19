#pragma once

// Library-internal: the process-wide state that the application's main loop
// serves, and the descriptor that wakes it. It outlives every application, so
// a worker thread may wake the loop at any time without racing its teardown.

#include <atomic>
#include <cstdint>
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

// Something the loop reads for its owner on the loop's thread: a descriptor
// in the loop's epoll set (a daemon connection's socket). OnLoopReady runs in
// a turn when the descriptor is readable, when the watch was poked, or when
// its deadline has passed; it must not block, and returns how many items it
// handled.
class QORLoopWatch {
public:
    virtual ~QORLoopWatch() = default;
    virtual int OnLoopReady() = 0;
    // Runs at the end of the turn that asked for it (CallAfterTurn), after
    // its messages, time-outs and timers, so after the callbacks of what
    // OnLoopReady brought: the place for work that would only hold them up.
    // It must not block.
    virtual void OnTurnEnd() {}
};

class QORMainLoop {
public:
    static QORMainLoop& Get();

    // Monotonic clock in nanoseconds, the loop's time base.
    static long long Now();

    // Readable while the wake counter is set, the deadline has passed, or a
    // watched descriptor is readable while the loop is not in its own Wait:
    // on Linux the epoll descriptor, on Windows the read end of the wake-up
    // socket pair (a SOCKET, for WSAPoll or select), which a thread started
    // by the first call makes readable for the watched sockets.
    int GetWakeFd() const;
    // The main application's end: joins what GetWakeFd started (Windows).
    void StopWakeWatch();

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
    // 1 on the thread that runs a turn, while it runs one.
    static int OnTurnThread();
    void SetTurnThread(bool inTurn);

    // Watches, any thread. AddWatch puts the descriptor into the loop's wait
    // set (level-triggered) and returns the watch's number, 0 when it could not.
    // Once RemoveWatch has returned, the watch is neither running (unless
    // RemoveWatch is called from its own OnLoopReady) nor called again.
    std::uint64_t AddWatch(int fileDescriptor, QORLoopWatch* watch);
    void RemoveWatch(std::uint64_t number);
    // Has the loop call the watch in its next turn.
    void PokeWatch(std::uint64_t number);
    // The loop's thread: call the watch when deadlineNs has passed (0: never).
    void SetWatchDeadline(std::uint64_t number, long long deadlineNs);
    // The loop's thread, in a turn: calls the watches that are ready.
    int ServeWatches(long long now);
    // The loop's thread: the watch's OnTurnEnd runs at the end of this turn.
    void CallAfterTurn(std::uint64_t number);
    // The loop's thread, as a turn ends: calls the watches that asked for it.
    void ServeTurnEnds();
    // The earliest watch deadline (0: none), with the mutex not held.
    long long NextWatchDeadline();
    // 1 when a watch is poked or due at now.
    bool HasDueWatch(long long now);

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

    struct Watch {
        std::uint64_t number;
        int fileDescriptor;
        QORLoopWatch* watch;
        long long deadlineNs;
        bool poked;
        bool readable;
        bool afterTurn;
    };
    // With the mutex held; null when not registered.
    Watch* FindWatchLocked(std::uint64_t number);
    // Notes the watches the last Wait found readable.
    void NoteReadable(std::uint64_t number);

    // Some watch asked for its OnTurnEnd: a turn without any skips the walk.
    std::atomic<bool> _turnEndsAsked{false};
    // Held while watches are called, so that RemoveWatch from another thread
    // waits for a call under way. Taken before the mutex, never inside it.
    std::mutex _serveMutex;
    std::vector<Watch> _watches;
    std::uint64_t _nextWatch = 16; // above the tags of the loop's own descriptors

    // The platform's part (QORMainLoopLinux.cpp, QORMainLoopWindows.cpp):
    // the descriptors the loop sleeps on and the deadline's timer. Never
    // freed, as the loop itself.
    struct Platform;
    static Platform* OpenPlatform();
    // With the mutex held: the descriptor joins or leaves the wait set.
    bool AddToWaitSet(int fileDescriptor, std::uint64_t number);
    void RemoveFromWaitSet(int fileDescriptor);
    // Arms the timer for the deadline (0: disarms it).
    void ArmTimer(long long deadlineNs);
    // After Drain: the timer that fired is read back.
    void AcknowledgeTimer();
    // The outermost turn has ended: the watched sockets may be waited on
    // for a host's own poll again (Windows).
    void TurnEnded();

    Platform* _platform;
    bool _timerReady;
    long long _armedDeadline;
};
