// The broker's own socket calls that read the same on Linux and Windows.
#include "QORBrokerSocketCalls.h"

#include "QORSocketCalls.h"

#include <cstring>

bool QORIsConnectedToItself(int fd)
{
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    if (QORGetSocketName(fd, false, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
        QORGetSocketName(fd, true, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return ownLength == peerLength && std::memcmp(&own, &peer, ownLength) == 0;
}
