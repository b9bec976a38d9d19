// The "API" trace channel of the modern API.
#include "ApiTrace.h"

QORTrace& QorvrApiTrace()
{
    // Made at first use, whatever the order in which the library's globals start.
    static QORTrace channel("API", "modern C++ API", 0, "STDERR", 1024);
    return channel;
}
