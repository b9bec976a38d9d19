// Host addresses: their text, loopback, look-ups (start-up, host name, services: QORNetwork<platform>.cpp).

#include "QORNetwork.h"

#include "QORSocketApi.h"

#include <atomic>
#include <cstring>

namespace {

// Turns socket addresses into numeric text, recognises loopback text and resolves names to lists
// of distinct addresses. Both look-ups can end in LookUpHostAddresses, which formats each result
// with QORFormatAddress and filters it through AddDistinct. The pointer here diverts
// QORGetHostAddresses only, and is atomic so that it can be replaced while other threads resolve.
std::atomic<QORHostAddressLookup> hostAddressLookup{nullptr};

// Adds text to the list unless it is there already or the list is full.
void AddDistinct(const QORAddressText text, QORAddressText* addresses, int max, int* count)
{
    if (!*text || *count >= max)
        return;
    for (int i = 0; i < *count; ++i)
        if (std::strcmp(addresses[i], text) == 0)
            return;
    std::memcpy(addresses[*count], text, QORAddressTextSize);
    ++*count;
}

int LookUpHostAddresses(const char* name, QORAddressText* addresses, int max, int flags)
{
    if (!name || !*name || !addresses || max <= 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing the same address again for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0)
        return 0;
    int count = 0;
    for (addrinfo* address = found; address; address = address->ai_next) {
        QORAddressText text;
        if (QORFormatAddress(address->ai_addr, text) == 0)
            AddDistinct(text, addresses, max, &count);
    }
    ::freeaddrinfo(found);
    return count;
}

} // namespace

int QORFormatAddress(const sockaddr* address, QORAddressText text)
{
    text[0] = '\0';
    if (!address)
        return -1;
    const void* bytes = nullptr;
    int family = address->sa_family;
    in_addr mapped{};
    if (family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else if (family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&six)) {
            // The IPv4 part is the last 4 of the 16 bytes, hence offset 12. The copy lives outside
            // this branch because bytes still points to it at inet_ntop.
            std::memcpy(&mapped, six.s6_addr + 12, sizeof mapped);
            family = AF_INET;
            bytes = &mapped;
        } else {
            bytes = &six;
        }
    } else {
        return -1;
    }
    if (!::inet_ntop(family, bytes, text, QORAddressTextSize)) {
        text[0] = '\0';
        return -1;
    }
    return 0;
}

int QORIsLoopbackAddress(const char* address)
{
    if (!address)
        return 0;
    in_addr four{};
    if (::inet_pton(AF_INET, address, &four) == 1)
        return (ntohl(four.s_addr) >> 24) == 127 ? 1 : 0;
    in6_addr six{};
    if (::inet_pton(AF_INET6, address, &six) == 1)
        return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127) ? 1 : 0;
    return 0;
}

int QORGetHostAddresses(const char* name, QORAddressText* addresses, int max)
{
    // Loaded once, so the pointer tested is the one called even if another thread resets it in
    // between.
    QORHostAddressLookup lookup = hostAddressLookup.load();
    if (lookup)
        return lookup(name, addresses, max);
    return LookUpHostAddresses(name, addresses, max, 0);
}

int QORGetNumericHostAddresses(const char* name, QORAddressText* addresses, int max)
{
    // AI_NUMERICHOST makes getaddrinfo fail on a non-numeric name instead of querying, which
    // becomes 0 here.
    return LookUpHostAddresses(name, addresses, max, AI_NUMERICHOST);
}

void QORSetHostAddressLookup(QORHostAddressLookup lookup)
{
    hostAddressLookup.store(lookup);
}
