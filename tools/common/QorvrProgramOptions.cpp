#include "QorvrProgramOptions.h"

#include "QORBrokerPort.h"
#include "QORSharedToken.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qorvrprogram {

bool IsHelpOption(const std::string& argument)
{
    return argument == "-h" || argument == "--help";
}

int ReportBadOption(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", program, message.c_str());
    return 2;
}

bool SplitInlineValue(std::string* option, std::string* value)
{
    size_t equals = option->find('=');
    if (option->rfind("--", 0) != 0 || equals == std::string::npos)
        return false;
    *value = option->substr(equals + 1);
    option->erase(equals);
    return true;
}

bool TakeNextValue(int argc, char** argv, int* index, std::string* value)
{
    if (*index + 1 >= argc)
        return false;
    *value = argv[++*index];
    return true;
}

bool ParseLongInRange(const std::string& text, long low, long high, long* value)
{
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool ParseFiniteDouble(const std::string& text, double* value)
{
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || errno != 0 || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool ParseBrokerPortOption(const std::string& text, int* port, std::string* error)
{
    long number = 0;
    if (!ParseLongInRange(text, 1, 65535, &number)) {
        *error = text == "0" ? "--port 0 names no broker: give the port the broker reports"
                             : "--port takes a port number from 1 to 65535";
        return false;
    }
    *port = static_cast<int>(number);
    return true;
}

void ApplyBrokerPortOption(int port)
{
    if (port < 0) {
        QORApplyDefaultBrokerPort();
        return;
    }
    ::unsetenv("QORDeviceBroker");
    QORVRBrokerPort = port == 0 ? -1 : port; // -1: the broker takes any free port
}

int ApplyTokenFile(const char* program, const std::string& path)
{
    std::string error;
    if (!path.empty())
        QORSharedToken::UseFile(path.c_str(), error);
    else if (QORSharedToken::GetMode() == QORSharedToken::Mode::Broken)
        error = QORSharedToken::GetError();
    if (error.empty())
        return 0;
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 2;
}

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace qorvrprogram
