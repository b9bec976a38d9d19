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
#include <mutex>
#include <string>

// Resolves the broker's port and host names from three sources: what the program set, the
// environment, and built-in or services-file defaults, in that order. This variable and portChosen
// steer the port of the process; a separate address under its own mutex can send broker clients
// elsewhere. The client look-ups fall back step by step, and the port look-up ends in
// QORResolveBrokerPort. Programs make their choices before the look-ups, since results are worked
// out anew at each call and not stored.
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
    // strncpy writes no terminator when the text fills the space, so the last byte is set by hand.
    // With size 4, "abcdef" becomes "abc". The size must be at least 1.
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

const char* const clientBrokerVariable = "QORVRBroker";

// What QORSetBrokerClientAddress set; an empty host when nothing.
struct ClientAddress {
    std::mutex mutex;
    std::string host;
    int port = -1;
};

ClientAddress& SetClientAddress()
{
    static ClientAddress address;
    return address;
}

bool CopyWhole(const char* text, size_t length, char* buffer, int size)
{
    // Refuses instead of cutting, as a cut host name would be another host. A length equal to size
    // is refused too, for want of room for the terminator; the buffer is then left untouched.
    if (length == 0 || length >= static_cast<size_t>(size))
        return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

// The environment's broker address; false when unset or unusable (traced
// once per broker client: by the look-up of the host).
bool EnvironmentAddress(char* host, int hostSize, int* port, bool traceRefusal)
{
    const char* value = QORGetEnv(clientBrokerVariable);
    if (!value)
        return false;
    if (QORSplitBrokerAddress(value, host, hostSize, port) == 0)
        return true;
    if (traceRefusal)
        QORVRDaemonTrace().TraPutLN("QORVRBroker is no HOST[:PORT] address: it is ignored");
    return false;
}

// What the sockets read of QORVRIOTimeout: a whole decimal int, sign allowed.
bool IsWholeInt(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // Where long is 64 bits wide the int range must be checked separately; errno catches what
    // overflows long itself. "12x" fails because end stops at the x, and empty text because end
    // never moves.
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
    // Text that does not start with a number gives 0 here; QORCheckLinkEnvironment is the strict
    // check.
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
    // Both 0 and negative ports are stored as -1, because a stored 0 would mean "no broker" even
    // to a broker.
    QORVRBrokerPort = port > 0 ? port : -1;
    portChosen = 1;
}

int QORCheckLinkEnvironment(int checkBrokerPort, char* message, int size)
{
    if (!message || size <= 0)
        return -1;
    message[0] = '\0';
    const char* port = QORGetEnv(brokerVariable);
    // A variable that is set but empty is refused here, while an empty QORVRIOTimeout below
    // passes.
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
        // Checked at each digit, so port never exceeds 655359 and cannot overflow, however long
        // the text. "65536" stops here at its last digit; "0080" gives 80, and "0" is refused
        // after the loop.
        if (port > 65535)
            return -1;
    }
    return port >= 1 ? static_cast<int>(port) : -1;
}

int QORPortBits(int port)
{
    // For example, 70000 gives 4464, and -1 gives 65535.
    return port & 0xFFFF;
}

int QORApplyDefaultBrokerPort()
{
    // Only values below -1 ask for the services entry, so a port already chosen, 0 or -1 is left
    // alone, and a second call changes nothing.
    if (QORVRBrokerPort < -1 && !QORGetEnv(brokerVariable) && QORGetServicePort(brokerService, "tcp") < 0)
        QORVRBrokerPort = QORDefaultBrokerPort;
    return QORVRBrokerPort;
}

const char* QORBrokerClientHost()
{
    return "localhost";
}

int QORSplitBrokerAddress(const char* text, char* host, int hostSize, int* port)
{
    if (!text || !host || hostSize <= 0 || !port)
        return -1;
    const char* hostEnd = nullptr;
    const char* portText = nullptr;
    const char* hostStart = text;
    if (text[0] == '[') {
        hostStart = text + 1;
        hostEnd = std::strchr(hostStart, ']');
        // Only the end of the text or a colon may follow the bracket. "[::1]:7700" gives host
        // "::1" and port 7700.
        if (!hostEnd || (hostEnd[1] != '\0' && hostEnd[1] != ':'))
            return -1;
        if (hostEnd[1] == ':')
            portText = hostEnd + 2;
    } else {
        const char* colon = std::strchr(text, ':');
        // A single colon separates the port; with two or more, as in "::1", the whole text is the
        // host. "name:" has one colon and an empty port, which is refused below.
        bool oneColon = colon && !std::strchr(colon + 1, ':');
        hostEnd = oneColon ? colon : text + std::strlen(text);
        if (oneColon)
            portText = colon + 1;
    }
    int parsedPort = portText ? QORParsePortText(portText) : -1;
    if (portText && parsedPort < 0)
        return -1;
    // The copy comes last among the checks and the port is written after it, so a refused text
    // leaves both results as they were.
    if (std::memchr(hostStart, ' ', static_cast<size_t>(hostEnd - hostStart)) ||
        !CopyWhole(hostStart, static_cast<size_t>(hostEnd - hostStart), host, hostSize))
        return -1;
    *port = parsedPort;
    return 0;
}

int QORFormatHostPort(const char* host, int port, char* buffer, int size)
{
    if (!host || !buffer || size <= 0)
        return -1;
    const char* format = std::strchr(host, ':') ? "[%s]:%d" : "%s:%d";
    int written = std::snprintf(buffer, static_cast<size_t>(size), format, host, port);
    // snprintf returns the length the full text needs, so a value of size or more means it was
    // cut.
    return written >= 0 && written < size ? 0 : -1;
}

int QORSetBrokerClientAddress(const char* host, int port)
{
    // 63 characters fit with the terminator; 64 are refused before the stored address is touched.
    if (host && std::strlen(host) >= static_cast<size_t>(declaredHostSize))
        return -1;
    ClientAddress& address = SetClientAddress();
    std::lock_guard<std::mutex> guard(address.mutex);
    address.host = host ? host : "";
    address.port = address.host.empty() ? -1 : port;
    return 0;
}

int QORResolveBrokerClientHost(char* buffer, int size)
{
    if (!buffer || size <= 0)
        return -1;
    {
        ClientAddress& address = SetClientAddress();
        std::lock_guard<std::mutex> guard(address.mutex);
        if (!address.host.empty()) {
            CopyText(address.host.c_str(), buffer, size);
            return 0;
        }
    }
    int port = -1;
    // A refused address leaves the buffer unwritten, so the default is copied in. A host too long
    // for this buffer counts as refused as well.
    if (!EnvironmentAddress(buffer, size, &port, true))
        CopyText(QORBrokerClientHost(), buffer, size);
    return 0;
}

int QORResolveBrokerClientPort()
{
    {
        ClientAddress& address = SetClientAddress();
        std::lock_guard<std::mutex> guard(address.mutex);
        // A host set without a port falls through, and the port then comes from QORVRBroker or the
        // usual resolution.
        if (!address.host.empty() && address.port > 0)
            return address.port;
    }
    char host[declaredHostSize];
    int port = -1;
    if (EnvironmentAddress(host, sizeof(host), &port, false) && port > 0)
        return port;
    return QORResolveBrokerPort(0);
}

int QORFillDaemonBrokerHost(char* brokerHost, int size)
{
    if (!brokerHost || size <= 0)
        return -1;
    // The buffer must hold a terminated text on entry, as its first byte decides whether it is
    // filled.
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
