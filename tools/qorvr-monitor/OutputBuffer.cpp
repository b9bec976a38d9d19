// qorvr-monitor's bounded, non-blocking output buffer.

#include "OutputBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Pipes and sockets are where a reader can stop for ever. A terminal's
// descriptor is shared with the shell (and often with our own standard error
// and input), so it keeps its flags; a file never waits for a reader.
bool ReaderCanStall(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

} // namespace

OutputBuffer::OutputBuffer(int fd, size_t capacity)
    : _fd(fd), _savedFlags(ReaderCanStall(fd) ? ::fcntl(fd, F_GETFL) : -1), _capacity(capacity)
{
    if (_savedFlags >= 0)
        ::fcntl(_fd, F_SETFL, _savedFlags | O_NONBLOCK);
}

OutputBuffer::~OutputBuffer()
{
    // The descriptor may be shared with the shell (a terminal): as it was.
    if (_savedFlags >= 0)
        ::fcntl(_fd, F_SETFL, _savedFlags);
}

void OutputBuffer::Append(const std::string& line)
{
    if (!HasRoom(line.size())) {
        ++_dropped;
        return;
    }
    if (_written > 0 && _written == _pending.size()) {
        _pending.clear();
        _written = 0;
    }
    _pending += line;
}

int OutputBuffer::Flush()
{
    while (_written < _pending.size()) {
        ssize_t count = ::write(_fd, _pending.data() + _written, _pending.size() - _written);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        _written += static_cast<size_t>(count);
    }
    // Written through: the space is taken back.
    _pending.clear();
    _written = 0;
    return 0;
}
