// Where the page's files are on Linux: found through /proc/self/exe.

#include "PageFiles.h"

#include <limits.h>
#include <unistd.h>

// Climbs from the program's own path to share beside its folder: /opt/x/bin/qorvr-web gives
// /opt/x/bin/../share/qorvr-web.
std::string PageFiles::DefaultFolder()
{
    char path[PATH_MAX] = {};
    // readlink writes no terminating null, so the returned length bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "share/qorvr-web";
    std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/')) + "/../share/qorvr-web";
}

std::string PageFiles::PathInFolder(const std::string& folder, const char* name)
{
    return folder + "/" + name;
}
