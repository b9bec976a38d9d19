/*
 * Walks the system's interface list and returns the first IPv4 address that is up and not
 * loopback; a failed lookup gives the same empty string as no match.
 */
#include "MachineAddresses.h"

#include "QORNetwork.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace qorvrtest {

std::string OwnNonLoopbackIPv4()
{
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return "";
    std::string found;
    for (ifaddrs* entry = interfaces; entry && found.empty(); entry = entry->ifa_next) {
        // An entry may carry no address, hence the null test first.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        QORAddressText text;
        if (QORFormatAddress(entry->ifa_addr, text) == 0 && !QORIsLoopbackAddress(text))
            found = text;
    }
    ::freeifaddrs(interfaces);
    return found;
}

} // namespace qorvrtest
