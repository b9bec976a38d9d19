// The system's range of ephemeral ports on Linux.
#include "EphemeralPorts.h"

#include <fstream>

namespace qorvrtest {

int LowestEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    range >> low;
    return low > 0 ? low : 32768;
}

} // namespace qorvrtest
