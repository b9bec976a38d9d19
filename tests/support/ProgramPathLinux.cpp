// The own program's path on Linux: the link /proc/self/exe.
#include "ProgramPath.h"

#include <unistd.h>

#include <climits>

namespace qorvrtest {

std::string OwnProgramPath()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
        return {};
    return std::string(path, static_cast<size_t>(length));
}

} // namespace qorvrtest
