// Environment variables (the clock and sleeping: QORClock<platform>.cpp).

#include "QORUtilities.h"

#include <cstdlib>

char* QORGetEnv(const char* name)
{
    return name ? std::getenv(name) : nullptr;
}
