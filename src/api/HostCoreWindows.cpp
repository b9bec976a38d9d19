// The host's calls to the environment on Windows.
#include "HostCore.h"

#include <cstdlib>

void qorvr::detail::UnsetEnvironmentVariable(const char* name)
{
    // An empty value removes the variable from the C library's environment.
    ::_putenv_s(name, "");
}
