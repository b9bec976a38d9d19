// The programs' stop requests on Linux: SIGINT and SIGTERM through a signalfd.
#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace qorvrprogram {

namespace {

sigset_t Signals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

StopSignals::StopSignals()
{
    sigset_t signals = Signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The mask has to be in place first: a signal that is not blocked takes its default action and
    // does not wait in the descriptor. SFD_NONBLOCK is what lets Take return at once.
    _fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool StopSignals::IsOpen() const
{
    return _fd >= 0 && _interrupt.IsOpen();
}

int StopSignals::Fd() const
{
    return _fd;
}

bool StopSignals::Take()
{
    signalfd_siginfo info;
    // Each read takes one pending signal; with none waiting it fails and the result is false.
    return ::read(_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

void StopSignals::LeaveToSystem(bool on)
{
    sigset_t signals = Signals();
    // Only the calling thread's mask changes; a signal already pending is delivered on unblocking.
    pthread_sigmask(on ? SIG_UNBLOCK : SIG_BLOCK, &signals, nullptr);
}

void IgnoreBrokenPipe()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace qorvrprogram
