// The socket library's start and stop, the host name and the services file on Windows.

#include "QORNetwork.h"

#include "QORServicesFile.h"
#include "QORSocketApi.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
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
    return QORFindServicePort(services, service, protocol);
}
