// The "API" trace channel of the modern API.
#include "ApiTrace.h"

#include <exception>
#include <string>

QORTrace& QorvrApiTrace()
{
    // Made at first use, whatever the order in which the library's globals start.
    static QORTrace channel("API", "modern C++ API", 0, "STDERR", 1024);
    return channel;
}

void QorvrApiReportException(const char* where)
{
    std::string text = std::string("An exception left ") + where;
    try {
        throw;
    } catch (const std::exception& error) {
        text += std::string(": ") + error.what();
    } catch (...) {
    }
    QorvrApiTrace().TraPutLN(text.c_str());
}
