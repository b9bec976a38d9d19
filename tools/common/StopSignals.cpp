// The programs' stop requests: what both platforms share.
#include "StopSignals.h"

namespace qorvrprogram {

bool StopSignals::Wait(int timeoutMs)
{
    QORWaitEntry entries[2] = {{Fd(), kQORWaitReadable, 0}, {_interrupt.Fd(), kQORWaitReadable, 0}};
    for (;;) {
        if (Take())
            return true;
        int ready = QORWaitForSockets(entries, 2, timeoutMs);
        // The time-out, an Interrupt, or a poll that cannot go on.
        if (ready <= 0 || entries[1].revents)
            return false;
    }
}

void StopSignals::Interrupt()
{
    _interrupt.Wake();
}

} // namespace qorvrprogram
