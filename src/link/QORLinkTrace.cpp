// The trace channels of the device link: daemons and broker.

#include "QORLinkTrace.h"

// Function-local statics cannot be used before they are built, whatever the
// order in which the library's globals start.
QORTrace& QORVRDaemonTrace()
{
    static QORTrace channel("VRDaemon", "device link and daemons", 0, "STDERR", 1024);
    return channel;
}

QORTrace& QORVRBrokerTrace()
{
    static QORTrace channel("VRBroker", "the broker", 0, "STDERR", 1024);
    return channel;
}
