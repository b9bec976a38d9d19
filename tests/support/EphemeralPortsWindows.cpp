// The system's range of ephemeral ports on Windows: its default dynamic
// range, 49152 to 65535 (netsh int ipv4 set dynamicport may move it; no
// documented call reads it back). Under Wine the Linux range applies, which
// starts lower; the fault tests check the ports they pick either way.
#include "EphemeralPorts.h"

namespace qorvrtest {

int LowestEphemeralPort()
{
    return 49152;
}

} // namespace qorvrtest
