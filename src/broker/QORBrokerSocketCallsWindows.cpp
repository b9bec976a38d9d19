// The broker's own socket calls on Windows.
#include "QORBrokerSocketCalls.h"

#include "QORSocketApi.h"

#include <cerrno>

// Puts the broker's socket calls into Winsock terms: descriptors are SOCKET handles narrowed to
// int, failure is -1, and a connect's Winsock outcome is reduced to an errno value.
bool QORIsConnectUnderWay(int error)
{
    return error == EWOULDBLOCK || error == EINPROGRESS;
}

int QORConnectOutcome(int fd)
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return EIO;
    // SO_ERROR holds a Winsock code here, not an errno value. Refusal keeps its own value because
    // the probes treat it apart; a time-out, for one, becomes EIO.
    if (error == WSAECONNREFUSED)
        return ECONNREFUSED;
    return error == 0 ? 0 : EIO;
}

int QORDuplicateSocket(int fd)
{
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(static_cast<SOCKET>(fd), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return copy == INVALID_SOCKET ? -1 : static_cast<int>(copy);
}

int QORDescriptorLimit()
{
    // Windows sets no limit of its own on a process's sockets.
    return 1000000;
}
