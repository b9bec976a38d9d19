#pragma once

// Declares a running daemon again and again, every period, on a thread of its
// own: a broker that was restarted (and lost its list) lists the daemon again
// within one period. The broker keeps one record per name, host and port, so a
// declaration repeated changes nothing at a broker that already has it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QORVRRedeclarer {
public:
    // Calls declare every periodMs milliseconds (the first time one period
    // from now) until destroyed; a period of 0 or less does nothing.
    QORVRRedeclarer(int periodMs, std::function<void()> declare);
    // Stops at once (a declaration under way ends first) and joins the thread.
    ~QORVRRedeclarer();
    QORVRRedeclarer(const QORVRRedeclarer&) = delete;
    QORVRRedeclarer& operator=(const QORVRRedeclarer&) = delete;

private:
    void Run();

    int _periodMs;
    std::function<void()> _declare;
    std::mutex _mutex;
    std::condition_variable _stopChanged;
    bool _stopping = false;
    std::thread _thread;
};
