// setenv and unsetenv for the tests of a Windows build, on the C runtime's
// environment. An empty value removes the variable there: Windows keeps no
// empty ones.
#include "PosixNamesOnWindows.h"

#include <cstdlib>

extern "C" int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && std::getenv(name))
        return 0;
    return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

extern "C" int unsetenv(const char* name)
{
    return ::_putenv_s(name, "") == 0 ? 0 : -1;
}
