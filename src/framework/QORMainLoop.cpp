// The process-wide state the main loop serves, and the descriptor that wakes it.

#include "QORMainLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

thread_local int deliveryDepth = 0;

constexpr std::uint32_t eventTag = 1;
constexpr std::uint32_t timerTag = 2;

} // namespace

QORDeliveryScope::QORDeliveryScope()
{
    ++deliveryDepth;
}

QORDeliveryScope::~QORDeliveryScope()
{
    --deliveryDepth;
}

int QORDeliveryScope::Depth()
{
    return deliveryDepth;
}

QORMainLoop& QORMainLoop::Get()
{
    // Never destroyed: worker threads may still wake it while the process ends.
    static QORMainLoop* loop = new QORMainLoop;
    return *loop;
}

QORMainLoop::QORMainLoop()
    : _epollFd(epoll_create1(EPOLL_CLOEXEC)), _eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      _timerFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), _timerReady(false),
      _armedDeadline(0)
{
    epoll_event event{};
    // Edge-triggered: every write is an edge, so the loop never has to read
    // the counter back (one system call less per wake-up); the counter
    // cannot fill up in the life of a process.
    event.events = EPOLLIN | EPOLLET;
    event.data.u32 = eventTag;
    epoll_ctl(_epollFd, EPOLL_CTL_ADD, _eventFd, &event);
    event.events = EPOLLIN;
    event.data.u32 = timerTag;
    epoll_ctl(_epollFd, EPOLL_CTL_ADD, _timerFd, &event);
}

long long QORMainLoop::Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void QORMainLoop::Signal()
{
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, which leaves it readable anyway.
    [[maybe_unused]] ssize_t written = ::write(_eventFd, &one, sizeof one);
}

void QORMainLoop::SignalFromLoopThread()
{
    if (!inTurn)
        Signal();
}

int QORMainLoop::Wait(int timeoutMs)
{
    epoll_event events[2];
    int ready = 0;
    do {
        ready = epoll_wait(_epollFd, events, 2, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    _timerReady = false;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u32 == timerTag)
            _timerReady = true;
    }
    return ready > 0 ? 1 : 0;
}

void QORMainLoop::Drain()
{
    std::uint64_t count = 0;
    if (_timerReady) {
        [[maybe_unused]] ssize_t got = ::read(_timerFd, &count, sizeof count);
        _armedDeadline = 0;
    }
    _timerReady = false;
}

void QORMainLoop::ArmEarlier(long long deadlineNs)
{
    if (deadlineNs <= 0)
        return;
    if (_armedDeadline == 0 || deadlineNs < _armedDeadline)
        SetDeadline(deadlineNs);
}

void QORMainLoop::SetDeadline(long long deadlineNs)
{
    if (deadlineNs == _armedDeadline)
        return;
    itimerspec spec{};
    if (deadlineNs > 0) {
        spec.it_value.tv_sec = deadlineNs / 1000000000LL;
        spec.it_value.tv_nsec = deadlineNs % 1000000000LL;
    }
    timerfd_settime(_timerFd, deadlineNs > 0 ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
    _armedDeadline = deadlineNs;
}
