#pragma once

// This machine's own addresses, for tests of what listens where.

#include <string>

namespace qorvrtest {

// A non-loopback IPv4 address of this machine, "" when it has none.
std::string OwnNonLoopbackIPv4();

} // namespace qorvrtest
