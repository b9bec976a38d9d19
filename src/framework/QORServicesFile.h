#pragma once

#include <istream>

// The port (host order) of a service in a services file read from in, as the
// C library reads /etc/services: lines "name port/protocol [aliases] [# ...]",
// the first line whose name or alias is the service and whose protocol is
// the one asked (null: any) wins; -1 when none does. Windows keeps no C
// library look-up that reads its own file, so the library reads it with this.
int QORFindServicePort(std::istream& in, const char* service, const char* protocol);
