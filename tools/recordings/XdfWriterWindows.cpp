// The XDF writer's file calls on Windows: binary mode, or every byte 10
// would gain a 13 before it.
#include "XdfWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace xdf {

int XdfWriter::OpenFile(const std::string& path)
{
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

long XdfWriter::WriteSome(int fd, const unsigned char* bytes, size_t count)
{
    unsigned int chunk = count > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(count);
    return ::_write(fd, bytes, chunk);
}

int XdfWriter::SyncFile(int fd)
{
    return ::_commit(fd) == 0 ? 0 : errno;
}

int XdfWriter::CloseFile(int fd)
{
    return ::_close(fd) == 0 ? 0 : errno;
}

} // namespace xdf
