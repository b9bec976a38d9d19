// The socket library's start and stop, the host name and the services file on Windows.

#include "QORNetwork.h"

#include "QORSocketApi.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::atomic<int> socketLibraryUsers{0};

// Winsock refuses every call of a process that has not started it, so the
// library holds one start of its own from its load to the process's end:
// a socket made by any class works. The counted start and stop below still
// ask Winsock each time, so its failure is reported where the design says.
// (No WSACleanup at unload: that would run under the loader's lock.)
const bool libraryHoldsWinsock = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

// %SystemRoot%\System32\drivers\etc\services, where Windows keeps the file.
std::string ServicesFilePath()
{
    char system[MAX_PATH] = {};
    UINT length = GetSystemDirectoryA(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::string(system, length) + "\\drivers\\etc\\services";
}

// The port of a line "name port/protocol [aliases] [# comment]" when its name
// or an alias is the service and its protocol matches (null: any), else -1.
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

int QORSocketLibraryStartup()
{
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return -1;
    socketLibraryUsers.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void QORSocketLibraryCleanup()
{
    int users = socketLibraryUsers.load(std::memory_order_relaxed);
    while (users > 0) {
        if (socketLibraryUsers.compare_exchange_weak(users, users - 1, std::memory_order_relaxed)) {
            WSACleanup();
            return;
        }
    }
}

int QORGetHostName(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    // 256 bytes hold any name gethostname gives (its documented limit).
    char name[257] = {};
    if (::gethostname(name, 256) != 0) {
        buffer[0] = '\0';
        return -1;
    }
    size_t length = std::min(std::strlen(name), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 0;
}

int QORGetServicePort(const char* service, const char* protocol)
{
    if (!service || !*service)
        return -1;
    // Read here, as the C library reads /etc/services on Linux: the answer
    // comes from that file alone, whichever Winsock is underneath.
    std::ifstream services(ServicesFilePath());
    for (std::string line; std::getline(services, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        int port = ServicePortInLine(line, service, protocol);
        if (port >= 0)
            return port;
    }
    return -1;
}
