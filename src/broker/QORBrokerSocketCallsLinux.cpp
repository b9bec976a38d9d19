// The broker's own socket calls on Linux.
#include "QORBrokerSocketCalls.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

bool QORIsConnectUnderWay(int error)
{
    return error == EINPROGRESS;
}

int QORConnectOutcome(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int QORDuplicateSocket(int fd)
{
    return ::dup(fd);
}

// The soft limit on descriptors, or a large number when there is none.
int QORDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1000000)
        return 1000000;
    return static_cast<int>(limit.rlim_cur);
}
