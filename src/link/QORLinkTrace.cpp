// The "VRDaemon" trace channel of the device link, daemons and broker.

#include "QORLinkTrace.h"

QORTrace& QORVRDaemonTrace()
{
    // A function-local static cannot be used before it is built, whatever
    // the order in which the library's globals start.
    static QORTrace channel("VRDaemon", "device link, daemons and broker", 0, "STDERR", 1024);
    return channel;
}
