// The XDF writer's file calls on Linux.
#include "XdfWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace xdf {

// Maps the writer's file calls onto POSIX ones: a write may accept fewer bytes than asked, which
// Flush handles, and sync and close return errno as their result.
int XdfWriter::OpenFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

long XdfWriter::WriteSome(int fd, const unsigned char* bytes, size_t count)
{
    return static_cast<long>(::write(fd, bytes, count));
}

int XdfWriter::SyncFile(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int XdfWriter::CloseFile(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

} // namespace xdf
