// On Linux the wake descriptor covers the streams the main loop reads.
#include "OwnWaitReading.h"

void qorvrprogram::ReadStreamsOnThreadsForOwnWait()
{
}
