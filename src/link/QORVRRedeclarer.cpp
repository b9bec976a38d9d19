// The periodic re-declaration of a running daemon.
#include "QORVRRedeclarer.h"

#include <chrono>

QORVRRedeclarer::QORVRRedeclarer(int periodMs, std::function<void()> declare)
    : _periodMs(periodMs), _declare(std::move(declare))
{
    if (_periodMs <= 0 || !_declare)
        return;
    try {
        _thread = std::thread([this] { Run(); });
    } catch (...) {
        // Without a thread the daemon is declared once, as before.
    }
}

QORVRRedeclarer::~QORVRRedeclarer()
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _stopping = true;
    }
    _stopChanged.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void QORVRRedeclarer::Run()
{
    std::unique_lock<std::mutex> guard(_mutex);
    for (;;) {
        if (_stopChanged.wait_for(guard, std::chrono::milliseconds(_periodMs), [this] { return _stopping; }))
            return;
        guard.unlock();
        _declare();
        guard.lock();
    }
}
