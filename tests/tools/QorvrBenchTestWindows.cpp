// The delayed-link scenario's machines are Linux network namespaces: on
// Windows it never runs.
#include "QorvrBenchPlatform.h"

std::string DelayedLinkUnavailableWord()
{
    return "Windows";
}
