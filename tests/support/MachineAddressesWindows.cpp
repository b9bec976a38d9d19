// This machine's own addresses on Windows: not looked up (the tests that need
// one skip, as on a machine without any).
#include "MachineAddresses.h"

std::string qorvrtest::OwnNonLoopbackIPv4()
{
    return "";
}
