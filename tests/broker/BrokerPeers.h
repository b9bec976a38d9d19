#pragma once

// Helpers shared by the broker tests: a broker served on a thread of the test
// and the requests of the protocol as raw bytes.

#include "QORBrokerPort.h"
#include "QORDeviceBroker.h"
#include "QORSocketCalls.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace brokertest {

using qorvrtest::RawPeer;
using qorvrtest::WireInt;
using qorvrtest::WireString;

// A broker made directly (not by a broker thread), listening on any free port
// (of loopback unless told another address) and served on a thread of the
// test until the fixture goes.
class DirectBroker {
public:
    explicit DirectBroker(const char* listenAddress = nullptr)
    {
        QORVRBrokerPort = -1;
        broker.SetListenAddress(listenAddress);
        initialized = broker.Initialize() == 0;
        port = broker.GetPort();
        if (initialized)
            thread = std::thread([this] { runResult = broker.Run(); });
    }
    ~DirectBroker()
    {
        if (!thread.joinable())
            return;
        broker.RequestStop();
        QORDeviceBroker::SendStopRequest(port, "localhost");
        thread.join();
    }

    QORDeviceBroker broker;
    bool initialized = false;
    int port = 0;
    int runResult = -2;
    std::thread thread;
};

// One whole exchange: connects, writes the request, closes its sending side
// and returns every byte the broker wrote before it closed.
inline std::string Exchange(int port, const std::string& request)
{
    RawPeer peer;
    if (!peer.Connect(port, "localhost"))
        return "<no connection>";
    peer.Send(request);
    peer.ShutdownWrite();
    auto bytes = peer.ReadUntilClosed();
    return bytes ? *bytes : "<timed out>";
}

// A peer connected from a chosen IPv4 source address (bound before the
// connect, such as the second loopback address 127.0.0.2) to an IPv4
// destination; closed when the system refuses that source.
inline RawPeer ConnectFrom(const char* source, int port, const char* destination)
{
    int fd = QOROpenSocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::inet_pton(AF_INET, destination, &to.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        QORConnectSocket(fd, reinterpret_cast<sockaddr*>(&to), sizeof to, -1) != 0) {
        if (fd >= 0)
            QORCloseSocket(fd);
        return RawPeer();
    }
    return RawPeer(fd);
}

// Exchange from that source address to the broker at the same address.
inline std::string ExchangeFrom(const char* source, int port, const std::string& request)
{
    RawPeer peer = ConnectFrom(source, port, source);
    if (!peer.IsOpen())
        return "<no connection>";
    peer.Send(request);
    peer.ShutdownWrite();
    auto bytes = peer.ReadUntilClosed();
    return bytes ? *bytes : "<timed out>";
}

inline std::string Declaration(const std::string& name, const std::string& host, int port)
{
    return WireString("DAEMON") + WireString(name) + WireString(host) + WireInt(port);
}

inline std::string Undeclaration(const std::string& name)
{
    return WireString("UN_DAEMON") + WireString(name);
}

// The broker's trace for a declaration whose host does not name its sender;
// the sender's address follows.
inline constexpr char kIgnoredPrefix[] = "Daemon declaration ignored: the host does not name the sender ";

struct Listed {
    std::string name;
    std::string host;
    int port;
};

// The broker's answer to "ORVIX" for that list, in that order.
inline std::string Enumeration(std::initializer_list<Listed> daemons)
{
    std::string bytes = WireString("BEGIN_BROKER_ENUMERATION");
    for (const Listed& daemon : daemons)
        bytes += WireString(daemon.name) + WireString(daemon.host) + WireInt(daemon.port);
    return bytes + WireString("END_BROKER_ENUMERATION");
}

#define EXPECT_SAME_BYTES(actual, expected) \
    EXPECT_EQ(qorvrtest::HexBytes(actual), qorvrtest::HexBytes(expected))

} // namespace brokertest
