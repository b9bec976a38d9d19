// Where the broker is: the port every peer resolves the same way, and the host names.

#include "QORBrokerPort.h"

#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORUtilities.h"

#include <cstdlib>
#include <cstring>

int QORVRBrokerPort = -2;

namespace {

const char* const brokerVariable = "QORDeviceBroker";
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

int ServicesPort()
{
    int port = QORGetServicePort(brokerService, "tcp");
    if (port < 0) {
        QORVRDaemonTrace().TraPutLN("Error !!! You should check your services file");
        return -1;
    }
    return port;
}

} // namespace

int QORResolveBrokerPort(int forBroker)
{
    if (const char* value = QORGetEnv(brokerVariable))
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
