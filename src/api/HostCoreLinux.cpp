// The host's calls to the environment on Linux.
#include "HostCore.h"

#include <cstdlib>

void qorvr::detail::UnsetEnvironmentVariable(const char* name)
{
    ::unsetenv(name);
}
