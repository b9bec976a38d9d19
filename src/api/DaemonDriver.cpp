// qorvr::detail::DaemonDriver: the classic threaded daemon that serves a modern daemon's hosts.
#include "DaemonDriver.h"

#include "DaemonCore.h"

namespace qorvr::detail {

void DaemonDriver::EnumerateEvents()
{
    if (QORSockets* host = GetClientSocket())
        _core.Enumerate(*host);
}

int DaemonDriver::SendEvent()
{
    QORSockets* host = GetClientSocket();
    // Without a client the result is 0, as when SendRecords finds that the host ended the stream.
    return host ? _core.SendRecords(*host) : 0;
}

void DaemonDriver::BeginEvents()
{
    // The core accepts records only between these two calls, so they must enclose the base call
    // that serves the stream.
    _core.StreamBegins();
    QORVRThreadedDaemon::BeginEvents();
    _core.StreamEnds();
}

int DaemonDriver::Declare(int undeclare)
{
    const int result = QORVRThreadedDaemon::Declare(undeclare);
    // An undeclaration is not reported, since Start waits for the declaration's outcome only.
    if (!undeclare)
        _core.Declared(result == 1);
    return result;
}

void DaemonDriver::MainLoop()
{
    _core.LoopBegins();
    QORVRThreadedDaemon::MainLoop();
    _core.LoopOver();
}

} // namespace qorvr::detail
