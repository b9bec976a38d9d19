// qorvr-monitor's bounded, non-blocking output buffer.

#include "OutputBuffer.h"

#include <cerrno>

OutputBuffer::OutputBuffer(int fd, size_t capacity) : _fd(fd), _savedFlags(MakeNonBlocking(fd)), _capacity(capacity) {}

OutputBuffer::~OutputBuffer()
{
    // The descriptor may be shared with the shell (a terminal): as it was.
    if (_savedFlags >= 0)
        PutBack(_fd, _savedFlags);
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
        long count = WriteSome(_fd, _pending.data() + _written, _pending.size() - _written);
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
