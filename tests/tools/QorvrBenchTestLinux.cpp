// The delayed-link scenario needs network namespaces, hence root, on Linux.
#include "QorvrBenchPlatform.h"

#include <unistd.h>

std::string DelayedLinkUnavailableWord()
{
    return ::geteuid() == 0 ? std::string() : "root";
}
