// The delayed-link scenario on Windows: its machines are Linux network
// namespaces, which Windows does not have.

#include "DelayedLinkScenario.h"

namespace qorvrbench {

void RunAcrossDelayedLink(const BenchSettings&, BenchNode& node)
{
    SetStatus(node, kStatusNotAvailable,
              "the second machine is a Linux network namespace behind a delayed link; Windows has none "
              "(run the bench on Linux, as root, for this scenario)");
}

} // namespace qorvrbench
