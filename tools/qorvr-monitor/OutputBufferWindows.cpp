// qorvr-monitor's output descriptor on Windows: written blocking, as a
// console or a pipe there cannot be polled with the sockets.

#include "OutputBuffer.h"

#include <fcntl.h>
#include <io.h>

int OutputBuffer::StandardOutput()
{
    // Binary: the lines go out as on Linux, without a carriage return added.
    ::_setmode(1, _O_BINARY);
    return 1;
}

int OutputBuffer::MakeNonBlocking(int)
{
    return -1;
}

void OutputBuffer::PutBack(int, int) {}

long OutputBuffer::WriteSome(int fd, const char* bytes, size_t count)
{
    unsigned int chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(count);
    return ::_write(fd, bytes, chunk);
}
