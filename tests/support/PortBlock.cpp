#include "PortBlock.h"

#include "QORVRDaemon.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <vector>

namespace qorvrtest {

namespace {

// The highest port the system hands out to bind(0) and connect().
int HighestEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    range >> low >> high;
    return high > 0 ? high : 60999;
}

// Bound on 127.0.0.1; listening, with SO_REUSEADDR as the broker binds.
int BindIPv4(int port, bool listening)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    if (listening)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Free for the broker right now (nothing outside the scheme sits there).
bool IsFree(int port)
{
    int fd = BindIPv4(port, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

int PortBlock::Size()
{
    return 1 + QORVRDaemon::kOwnPortTries + 1;
}

PortBlock::PortBlock()
{
    // Past the reach of the daemons of a broker on the highest port handed out.
    const int lowest = HighestEphemeralPort() + QORVRDaemon::kOwnPortTries + 1;
    std::vector<int> firsts;
    for (int first = lowest; first + Size() - 1 <= 65535; first += Size())
        firsts.push_back(first);
    std::shuffle(firsts.begin(), firsts.end(), std::mt19937(std::random_device{}()));
    for (int first : firsts)
        if (Claim(first))
            return;
}

PortBlock::~PortBlock()
{
    if (_claim >= 0)
        ::close(_claim);
}

bool PortBlock::Claim(int first)
{
    // Bound without SO_REUSEADDR and never listening: a second claim of the
    // same port fails, and nobody can connect to it.
    int claim = BindIPv4(first + Size() - 1, false);
    if (claim < 0)
        return false;
    if (!IsFree(first)) {
        ::close(claim);
        return false;
    }
    _claim = claim;
    _first = first;
    return true;
}

} // namespace qorvrtest
