// The programs' wait over sockets, on the library's socket calls.
#include "QORWaitSockets.h"

#include "QORSocketCalls.h"

#include <cerrno>
#include <vector>

namespace {

// Between the programs' flags and the platform's poll flags.
short PlatformEvents(short events)
{
    return static_cast<short>(((events & kQORWaitReadable) ? POLLIN : 0) | ((events & kQORWaitWritable) ? POLLOUT : 0));
}

short WaitEvents(short revents)
{
    // POLLERR and POLLHUP can come back although PlatformEvents does not ask for them: poll
    // reports them unrequested. Input still waiting after a hang-up thus gives 0x1 | 0x10 = 0x11.
    return static_cast<short>(((revents & POLLIN) ? kQORWaitReadable : 0) |
                              ((revents & POLLOUT) ? kQORWaitWritable : 0) | ((revents & POLLERR) ? kQORWaitError : 0) |
                              ((revents & POLLHUP) ? kQORWaitHangUp : 0));
}

} // namespace

int QORWaitForSockets(QORWaitEntry* entries, size_t count, int timeoutMs)
{
    std::vector<QORPollEntry> polled(count);
    for (size_t i = 0; i < count; ++i)
        polled[i] = {entries[i].fd, PlatformEvents(entries[i].events), 0};
    int ready = QORPollSockets(polled.data(), static_cast<int>(count), timeoutMs);
    // The code goes into errno, so callers read the cause of a failure in one place whatever the
    // platform.
    if (ready < 0)
        errno = QORSocketError();
    // Written on every outcome: after a time-out or a failure the entries are zeroed, so a reused
    // array shows nothing from an earlier wait.
    for (size_t i = 0; i < count; ++i)
        entries[i].revents = ready > 0 ? WaitEvents(polled[i].revents) : 0;
    return ready;
}

QORWakeUp::QORWakeUp()
{
    QORWakeSocket wake;
    // On failure both descriptors keep their initial -1, which is what IsOpen tests.
    if (QOROpenWakeSocket(&wake) == 0) {
        _readFd = wake.readFd;
        _writeFd = wake.writeFd;
    }
}

QORWakeUp::~QORWakeUp()
{
    QORWakeSocket wake{_readFd, _writeFd};
    QORCloseWakeSocket(&wake);
}

void QORWakeUp::Wake() const
{
    QORWake(QORWakeSocket{_readFd, _writeFd});
}

void QORWakeUp::Clear() const
{
    QORClearWake(QORWakeSocket{_readFd, _writeFd});
}
