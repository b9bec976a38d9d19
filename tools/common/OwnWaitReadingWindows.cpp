// On Windows the streams of a program with a wait of its own are read by
// threads: the library reads QORVRReading once, as the first stream starts.
#include "OwnWaitReading.h"

#include <cstdlib>

void qorvrprogram::ReadStreamsOnThreadsForOwnWait()
{
    _putenv_s("QORVRReading", "threads");
}
