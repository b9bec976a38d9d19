#pragma once

// The fixture of the fault tests: a qorvr-broker on a free port (which a test
// may kill and start again on the same port), qorvr-simdaemon processes
// declared to it, and the in-process host, made on first use. Every process
// still running when the test ends is killed and reaped.

#include "FaultHost.h"

#include "QORApplication.h"
#include "QORBrokerClient.h"
#include "QORSocketCalls.h"
#include "QORVRDaemon.h"

#include "ChildProcess.h"
#include "EphemeralPorts.h"
#include "PortBlock.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace faulttest {

// As a daemon's listener binds it: dual-stack, through the socket seam.
inline bool IsBindable(int port)
{
    int fd = QOROpenSocket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    QORSetSocketOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    const bool bound = QORListenSocket(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, 1) == 0;
    QORCloseSocket(fd);
    return bound;
}

// How many of the ports a daemon tries for its own are free.
inline int BindablePortsAbove(int brokerPort)
{
    int free = 0;
    for (int port = brokerPort + 1; port <= brokerPort + QORVRDaemon::kOwnPortTries && port <= 65535; ++port)
        free += IsBindable(port) ? 1 : 0;
    return free;
}

class FaultTest : public ::testing::Test {
protected:
    // In a block of ports of its own (any free port when none is left), so
    // that no other test's program takes the port of a daemon this test
    // killed; a test may start the broker again on the same port.
    void SetUp() override { ASSERT_TRUE(StartBroker(_block.BrokerPort())) << Output(); }

    void TearDown() override { ReleaseHost(); }

    // A new broker process at the port (0: any free one); the host and the
    // daemons started from now on use it.
    bool StartBroker(int port)
    {
        _brokers.push_back(std::make_unique<qorvrtest::ChildProcess>());
        if (!_brokers.back()->Start("qorvr-broker", {"--port", std::to_string(port)}))
            return false;
        _brokerPort = _brokers.back()->WaitForStderrNumberAfter("Starting broker. Port number= ");
        setenv("QORDeviceBroker", std::to_string(_brokerPort).c_str(), 1);
        return _brokerPort > 0 && (port == 0 || _brokerPort == port);
    }
    // A new broker at a free port below the ports the system hands out to
    // outgoing connections, with at least room ports free above it for the
    // daemons' own ports. Above a port the system hands out, the client
    // connections of the whole machine linger in TIME_WAIT and keep many
    // ports from being bound, so many daemons may not find a port of their
    // own there. False when no such port was found (or the system hands out
    // every port).
    bool StartBrokerWithRoomAbove(int room)
    {
        const int limit = qorvrtest::LowestEphemeralPort() - QORVRDaemon::kOwnPortTries - 1;
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50 && limit > 10000; ++attempt) {
            const int port = std::uniform_int_distribution<int>(10000, limit)(random);
            if (!IsBindable(port) || BindablePortsAbove(port) < room)
                continue;
            if (StartBroker(port))
                return true;
            Broker().Kill();
        }
        return false;
    }
    qorvrtest::ChildProcess& Broker() { return *_brokers.back(); }
    int BrokerPort() const { return _brokerPort; }

    // Starts a daemon declared to the broker at "localhost"; LaunchDaemon
    // does not wait for its declaration, StartDaemon does (null when it did
    // not declare itself).
    qorvrtest::ChildProcess* LaunchDaemon(const std::string& name, const std::string& rate,
                                          const std::vector<std::string>& options = {},
                                          const qorvrtest::ChildProcess::Environment& environment = {})
    {
        std::vector<std::string> arguments = {"--name", name, "--rate", rate, "--host", "localhost",
                                              "--port", std::to_string(_brokerPort)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        _daemons.push_back(std::make_unique<qorvrtest::ChildProcess>());
        if (!_daemons.back()->Start("qorvr-simdaemon", arguments, environment))
            return nullptr;
        return _daemons.back().get();
    }
    qorvrtest::ChildProcess* StartDaemon(const std::string& name, const std::string& rate,
                                         const std::vector<std::string>& options = {},
                                         const qorvrtest::ChildProcess::Environment& environment = {})
    {
        qorvrtest::ChildProcess* daemon = LaunchDaemon(name, rate, options, environment);
        if (!daemon || !daemon->WaitForStderrLine("Daemon declared to the broker."))
            return nullptr;
        return daemon;
    }

    FaultHost& Host()
    {
        if (!_host)
            _host = new FaultHost(_application);
        return *_host;
    }
    // Gives the device manager back: every connection thread is joined.
    void ReleaseHost()
    {
        if (_host)
            _host->Release();
        _host = nullptr;
    }

    // The standard error of every process, for failure messages.
    std::string Output() const
    {
        std::string output;
        for (const auto& broker : _brokers)
            output += "broker:\n" + broker->Stderr();
        for (const auto& daemon : _daemons)
            output += "daemon:\n" + daemon->Stderr();
        return output;
    }

    qorvrtest::PortBlock _block;
    QORApplication _application{"fault test"};
    std::vector<std::unique_ptr<qorvrtest::ChildProcess>> _brokers;
    std::vector<std::unique_ptr<qorvrtest::ChildProcess>> _daemons;
    int _brokerPort = -1;
    FaultHost* _host = nullptr;
};

// What the broker lists now: name to port.
inline std::map<std::string, int> ListedDaemons()
{
    std::map<std::string, int> listed;
    QORBrokerClient broker;
    broker.Enumerate(&listed, [](void* owner, char* name, char*, int port) {
        (*static_cast<std::map<std::string, int>*>(owner))[name] = port;
    });
    return listed;
}

// A declaration ("DAEMON") or an undeclaration ("UN_DAEMON") made to the
// broker by hand, as a daemon makes it; true when the broker answered "OK".
inline bool SendToBroker(int brokerPort, const std::vector<std::string>& strings, int port = -1)
{
    qorvrtest::RawPeer broker;
    if (!broker.Connect(brokerPort))
        return false;
    for (const std::string& text : strings)
        broker.SendString(text);
    if (port >= 0)
        broker.SendInt(port);
    return broker.ReadString().value_or("") == "OK";
}

// How many streams the daemon has served (started) so far.
inline int StreamsStarted(const qorvrtest::ChildProcess& daemon)
{
    const std::string text = daemon.Stderr();
    const std::string line = "ORVIX asking for event sending";
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

} // namespace faulttest
