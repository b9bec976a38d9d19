#pragma once

namespace qorvrtest {

// The lowest port the system hands out to bind(0) and outgoing connections:
// Linux's ip_local_port_range (EphemeralPortsLinux.cpp), Windows' dynamic
// port range (EphemeralPortsWindows.cpp).
int LowestEphemeralPort();

} // namespace qorvrtest
