// Where the broker is: the port every peer resolves the same way, and the host names.

#include "QORBrokerPort.h"

#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORUtilities.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int QORVRBrokerPort = -2;

namespace {

// Set by QORSetBrokerPort: the program's choice wins over the environment.
std::atomic<int> portChosen{0};

const char* const brokerVariable = QORBrokerPortVariable;
const char* const brokerService = "QORDeviceBroker";

// The longest host name the broker's and the host's buffers take whole.
constexpr int declaredHostSize = 64;

void CopyText(const char* text, char* buffer, int size)
{
    std::strncpy(buffer, text, static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
}

// The machine's host name, at most min(size, limit) - 1 characters; falls
// back on "localhost" if the name cannot be read, so no caller connects to an
// undefined text.
void MachineHostName(char* buffer, int size, int limit)
{
    int usable = size < limit ? size : limit;
    if (QORGetHostName(buffer, usable) != 0 || buffer[0] == '\0')
        CopyText("localhost", buffer, usable);
}

// What the sockets read of QORVRIOTimeout: a whole decimal int, sign allowed.
bool IsWholeInt(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

int ServicesPort()
{
    int port = QORGetServicePort(brokerService, "tcp");
    if (port < 0) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Error !!! You should check your services file");
        return -1;
    }
    return port;
}

} // namespace

int QORResolveBrokerPort(int forBroker)
{
    const char* value = portChosen.load() ? nullptr : QORGetEnv(brokerVariable);
    if (value)
        return std::atoi(value);

    int steering = QORVRBrokerPort;
    if (steering > 0)
        return steering;
    if (steering == 0)
        return -1;
    if (steering == -1)
        return forBroker ? 0 : -1;
    return ServicesPort();
}

void QORSetBrokerPort(int port)
{
    QORVRBrokerPort = port > 0 ? port : -1;
    portChosen = 1;
}

int QORCheckLinkEnvironment(int checkBrokerPort, char* message, int size)
{
    if (!message || size <= 0)
        return -1;
    message[0] = '\0';
    const char* port = QORGetEnv(brokerVariable);
    if (checkBrokerPort && port && QORParsePortText(port) < 0) {
        std::snprintf(message, static_cast<size_t>(size), "%s=%s is not a port (a number from 1 to 65535)",
                      brokerVariable, port);
        return -1;
    }
    const char* timeout = QORGetEnv("QORVRIOTimeout");
    if (timeout && *timeout && !IsWholeInt(timeout)) {
        std::snprintf(message, static_cast<size_t>(size),
                      "QORVRIOTimeout=%s is not a whole number of milliseconds (0: no time-out)", timeout);
        return -1;
    }
    return 0;
}

int QORParsePortText(const char* text)
{
    if (!text || *text < '0' || *text > '9')
        return -1;
    long port = 0;
    for (const char* digit = text; *digit; ++digit) {
        if (*digit < '0' || *digit > '9')
            return -1;
        port = port * 10 + (*digit - '0');
        if (port > 65535)
            return -1;
    }
    return port >= 1 ? static_cast<int>(port) : -1;
}

int QORPortBits(int port)
{
    return port & 0xFFFF;
}

int QORApplyDefaultBrokerPort()
{
    if (QORVRBrokerPort < -1 && !QORGetEnv(brokerVariable) && QORGetServicePort(brokerService, "tcp") < 0)
        QORVRBrokerPort = QORDefaultBrokerPort;
    return QORVRBrokerPort;
}

const char* QORBrokerClientHost()
{
    return "localhost";
}

int QORFillDaemonBrokerHost(char* brokerHost, int size)
{
    if (!brokerHost || size <= 0)
        return -1;
    if (brokerHost[0] == '\0')
        MachineHostName(brokerHost, size, size);
    return 0;
}

int QORGetDaemonDeclaredHost(const char* brokerHost, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    if (brokerHost && std::strcmp(brokerHost, "localhost") == 0)
        CopyText("localhost", buffer, size);
    else
        MachineHostName(buffer, size, declaredHostSize);
    return 0;
}

int QORGetBrokerStopperHost(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    MachineHostName(buffer, size, declaredHostSize);
    return 0;
}
