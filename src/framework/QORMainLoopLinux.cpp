// The main loop's wake-up and deadline on Linux: epoll, an eventfd, a timerfd.

#include "QORMainLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr std::uint64_t eventTag = 1;
constexpr std::uint64_t timerTag = 2;
// Enough for many connections per wake-up; the rest stay readable for the next.
constexpr int maxReadyPerWait = 64;

} // namespace

struct QORMainLoop::Platform {
    int epollFd;
    int eventFd;
    int timerFd;
};

QORMainLoop::Platform* QORMainLoop::OpenPlatform()
{
    auto* platform = new Platform{epoll_create1(EPOLL_CLOEXEC), eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC),
                                  timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)};
    epoll_event event{};
    // Edge-triggered: every write is an edge, so the loop never has to read
    // the counter back (one system call less per wake-up); the counter
    // cannot fill up in the life of a process.
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = eventTag;
    epoll_ctl(platform->epollFd, EPOLL_CTL_ADD, platform->eventFd, &event);
    event.events = EPOLLIN;
    event.data.u64 = timerTag;
    epoll_ctl(platform->epollFd, EPOLL_CTL_ADD, platform->timerFd, &event);
    return platform;
}

long long QORMainLoop::Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int QORMainLoop::GetWakeFd() const
{
    return _platform->epollFd;
}

// The epoll set already covers the watched descriptors.
void QORMainLoop::StopWakeWatch()
{
}

void QORMainLoop::TurnEnded()
{
}

void QORMainLoop::Signal()
{
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, which leaves it readable anyway.
    [[maybe_unused]] ssize_t written = ::write(_platform->eventFd, &one, sizeof one);
}

int QORMainLoop::Wait(int timeoutMs)
{
    epoll_event events[maxReadyPerWait];
    int ready = 0;
    do {
        ready = epoll_wait(_platform->epollFd, events, maxReadyPerWait, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    _timerReady = false;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.u64 == timerTag)
            _timerReady = true;
        else if (events[i].data.u64 != eventTag)
            NoteReadable(events[i].data.u64);
    }
    return ready > 0 ? 1 : 0;
}

bool QORMainLoop::AddToWaitSet(int fileDescriptor, std::uint64_t number)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = number;
    return epoll_ctl(_platform->epollFd, EPOLL_CTL_ADD, fileDescriptor, &event) == 0;
}

void QORMainLoop::RemoveFromWaitSet(int fileDescriptor)
{
    epoll_ctl(_platform->epollFd, EPOLL_CTL_DEL, fileDescriptor, nullptr);
}

void QORMainLoop::ArmTimer(long long deadlineNs)
{
    itimerspec spec{};
    if (deadlineNs > 0) {
        spec.it_value.tv_sec = deadlineNs / 1000000000LL;
        spec.it_value.tv_nsec = deadlineNs % 1000000000LL;
    }
    timerfd_settime(_platform->timerFd, deadlineNs > 0 ? TFD_TIMER_ABSTIME : 0, &spec, nullptr);
}

void QORMainLoop::AcknowledgeTimer()
{
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t got = ::read(_platform->timerFd, &count, sizeof count);
}
