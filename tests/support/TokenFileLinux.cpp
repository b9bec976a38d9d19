// Token files for the tests on Linux: mkstemp and the mode asked.
#include "TokenFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Makes a uniquely named file under /tmp, fills it, sets the asked mode and unlinks it with the
// object.
qorvrtest::TokenFile::TokenFile(const std::string& content, int mode)
{
    char pattern[] = "/tmp/qorvr-token-XXXXXX";
    const int fd = mkstemp(pattern);
    path = pattern;
    if (fd >= 0) {
        EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
        // Through fchmod the mode is set exactly, without the umask, after the content is in.
        fchmod(fd, static_cast<mode_t>(mode));
        close(fd);
    }
}

qorvrtest::TokenFile::~TokenFile()
{
    unlink(path.c_str());
}

std::string qorvrtest::MissingPath()
{
    return "/nonexistent/qorvr-token";
}

std::string qorvrtest::FolderPath()
{
    return "/tmp";
}
