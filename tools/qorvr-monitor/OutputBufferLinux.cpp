// qorvr-monitor's output descriptor on Linux: pipes and sockets non-blocking.

#include "OutputBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

const bool OutputBuffer::kPollable = true;

int OutputBuffer::StandardOutput()
{
    return STDOUT_FILENO;
}

int OutputBuffer::MakeNonBlocking(int fd)
{
    int saved = ReaderCanStall(fd) ? ::fcntl(fd, F_GETFL) : -1;
    if (saved >= 0)
        ::fcntl(fd, F_SETFL, saved | O_NONBLOCK);
    return saved;
}

void OutputBuffer::PutBack(int fd, int savedFlags)
{
    ::fcntl(fd, F_SETFL, savedFlags);
}

long OutputBuffer::WriteSome(int fd, const char* bytes, size_t count)
{
    return static_cast<long>(::write(fd, bytes, count));
}
