// Port blocks on Windows: none are claimed (Windows has no exclusive bind
// without SO_EXCLUSIVEADDRUSE games), so tests' brokers take any free port.
#include "PortBlock.h"

#include "QORVRDaemon.h"

namespace qorvrtest {

int PortBlock::Size()
{
    return 1 + QORVRDaemon::kOwnPortTries + 1;
}

PortBlock::PortBlock() = default;

PortBlock::~PortBlock() = default;

bool PortBlock::Claim(int)
{
    return false;
}

} // namespace qorvrtest
