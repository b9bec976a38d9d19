// Reading a services file, as the C library reads /etc/services.

#include "QORServicesFile.h"

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// The port of one line when its name or an alias is the service and its
// protocol matches (null: any), else -1.
int ServicePortInLine(const std::string& line, const char* service, const char* protocol)
{
    std::istringstream words(line.substr(0, line.find('#')));
    std::string name, portAndProtocol;
    if (!(words >> name >> portAndProtocol))
        return -1;
    size_t slash = portAndProtocol.find('/');
    if (slash == std::string::npos || slash == 0)
        return -1;
    if (protocol && portAndProtocol.compare(slash + 1, std::string::npos, protocol) != 0)
        return -1;
    bool named = name == service;
    for (std::string alias; !named && words >> alias;)
        named = alias == service;
    if (!named)
        return -1;
    char* end = nullptr;
    long port = std::strtol(portAndProtocol.c_str(), &end, 10);
    if (end != portAndProtocol.c_str() + slash || port < 0 || port > 65535)
        return -1;
    return static_cast<int>(port);
}

} // namespace

int QORFindServicePort(std::istream& in, const char* service, const char* protocol)
{
    if (!service || !*service)
        return -1;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        int port = ServicePortInLine(line, service, protocol);
        if (port >= 0)
            return port;
    }
    return -1;
}
