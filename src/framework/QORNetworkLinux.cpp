// The socket library's start and stop, the host name and the services file on Linux.

#include "QORNetwork.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// Counts socket library users without starting anything, and fetches the host name and service
// ports through the C library.
std::atomic<int> socketLibraryUsers{0};

} // namespace

int QORSocketLibraryStartup()
{
    socketLibraryUsers.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void QORSocketLibraryCleanup()
{
    int users = socketLibraryUsers.load(std::memory_order_relaxed);
    // A failed exchange reloads users, so the loop retries with the current count and stops at 0;
    // a surplus Cleanup cannot make it negative.
    while (users > 0 && !socketLibraryUsers.compare_exchange_weak(users, users - 1, std::memory_order_relaxed)) {
    }
}

int QORGetHostName(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name) != 0) {
        buffer[0] = '\0';
        return -1;
    }
    // gethostname need not terminate a name it had to cut.
    name[HOST_NAME_MAX] = '\0';
    // One byte is kept for the terminator: size 1 gives an empty string and still returns 0.
    size_t length = std::min(std::strlen(name), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, name, length);
    buffer[length] = '\0';
    return 0;
}

int QORGetServicePort(const char* service, const char* protocol)
{
    if (!service || !*service)
        return -1;
    std::vector<char> scratch(4096);
    for (;;) {
        servent entry{};
        servent* found = nullptr;
        int error = ::getservbyname_r(service, protocol, &entry, scratch.data(), scratch.size(), &found);
        // ERANGE means the scratch buffer is too small. It doubles from 4096 up to 1048576 bytes;
        // ERANGE at that size ends in -1.
        if (error == ERANGE && scratch.size() < (1u << 20)) {
            scratch.resize(scratch.size() * 2);
            continue;
        }
        if (error != 0 || !found)
            return -1;
        return ntohs(static_cast<uint16_t>(found->s_port));
    }
}
