// The "VRThread" trace channel of the pool layer.

#include "QORPoolTrace.h"

#include "QORTrace.h"

QORTrace& QORPoolTrace()
{
    // Never destroyed: a pool that outlives static destruction may still warn.
    static QORTrace* channel = new QORTrace("VRThread", "event pool warnings", 0, "STDERR", 1024);
    return *channel;
}

namespace {
// The channel exists from library load on, like every other channel.
[[maybe_unused]] const QORTrace& loadTimeChannel = QORPoolTrace();
} // namespace
