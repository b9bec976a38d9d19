// The shared token's file and random source on Linux: the file's mode and
// owner, getrandom.
#include "QORSharedToken.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so it must run straight after the failed call, before another library call can
// overwrite the value.
std::string SystemReason()
{
    return std::strerror(errno);
}

// Mode 0640 leaves the group read bit after the mask and is refused; 0600 and 0400 leave nothing
// and pass.
bool IsPrivateToOwner(const struct stat& status, std::string& error)
{
    if (!S_ISREG(status.st_mode)) {
        error = "it is not a regular file";
        return false;
    }
    if (status.st_uid != geteuid()) {
        error = "it is not owned by this user";
        return false;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = "others may read or write it (chmod 600 it)";
        return false;
    }
    return true;
}

// Appends to text until read returns 0, the end of the file. The limit is checked after each
// block, so 4096 bytes pass and 4097 fail; on failure text keeps what was read so far.
bool ReadWhole(int fd, std::string& text, std::string& error)
{
    char buffer[512];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = SystemReason();
            return false;
        }
        if (count == 0)
            return true;
        text.append(buffer, size_t(count));
        if (text.size() > QORSharedToken::kMaximumLength) {
            error = "it is longer than 4096 bytes";
            return false;
        }
    }
}

} // namespace

int QORSharedToken::ReadPrivateFile(const std::string& name, std::string& text, std::string& error)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes it
    // fail when the last path component is a symbolic link.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + name + ": " + SystemReason();
        return -1;
    }
    struct stat status {};
    std::string reason;
    // The checks use the open descriptor, not the name, so the file judged is the file read even
    // if the name is replaced meanwhile. Nothing is read before the owner and mode pass.
    const bool ok = fstat(fd, &status) == 0 ? IsPrivateToOwner(status, reason) && ReadWhole(fd, text, reason)
                                            : (reason = SystemReason(), false);
    close(fd);
    if (!ok) {
        error = "cannot use " + name + ": " + reason;
        return -1;
    }
    return 0;
}

// getrandom may be interrupted or give fewer bytes than asked, so the loop continues after the
// bytes already filled. On false the buffer may be partly filled.
bool QORSharedToken::FillRandom(unsigned char* bytes, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        filled += size_t(got);
    }
    return true;
}
