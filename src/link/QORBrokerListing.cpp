// Whether the broker lists a daemon: its enumeration, read from the daemon's side.

#include "QORBrokerListing.h"

#include "QORSockets.h"

#include <cstring>
#include <string>

namespace {

// What the broker and the hosts keep of a daemon's name (64-byte buffers).
constexpr size_t kBrokerNameBytes = 63;

} // namespace

namespace QORBrokerListing {

Verdict Find(QORSockets& broker, const char* name, const char* host, int port)
{
    const std::string wantedName = std::string(name).substr(0, kBrokerNameBytes);
    broker.SetOptions(0);
    broker << "ORVIX";
    char word[64] = {};
    broker >> word;
    if (broker.HasFailed() || std::strcmp(word, "BEGIN_BROKER_ENUMERATION") != 0)
        return kUnknown;
    bool found = false;
    for (int entry = 0; entry <= kMaxEntries; ++entry) {
        char listedName[64] = {};
        broker >> listedName;
        if (broker.HasFailed())
            return kUnknown;
        if (std::strcmp(listedName, "END_BROKER_ENUMERATION") == 0)
            return found ? kListed : kNotListed;
        char listedHost[80] = {};
        int listedPort = 0;
        broker >> listedHost;
        broker >> listedPort;
        if (broker.HasFailed())
            return kUnknown;
        found = found || (wantedName == listedName && std::strcmp(host, listedHost) == 0 && port == listedPort);
    }
    return kUnknown;
}

} // namespace QORBrokerListing
