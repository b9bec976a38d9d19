#pragma once

// Helpers shared by the qorvr-simdaemon tests: a broker and daemons run as
// programs, and the broker's list as a host reads it.

#include "ChildProcess.h"
#include "WireTokens.h"

#include <optional>
#include <string>
#include <vector>

namespace simdaemontest {

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;

inline const char* const kBrokerStarted = "Starting broker. Port number= ";
inline const char* const kDeclared = "Daemon declared to the broker.";

struct Listed {
    std::string name;
    std::string host;
    int port = 0;
};

inline int StartBroker(ChildProcess& broker)
{
    if (!broker.Start("qorvr-broker", {"--port", "0"}))
        return -1;
    return broker.WaitForStderrNumberAfter(kBrokerStarted);
}

// Starts a daemon declaring itself as "localhost" to the broker at that port;
// true once the broker accepted it.
inline bool StartDaemon(ChildProcess& daemon, int brokerPort, const std::string& name, std::vector<std::string> options = {})
{
    std::vector<std::string> arguments{"--port", std::to_string(brokerPort), "--name", name, "--host", "localhost"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return daemon.Start("qorvr-simdaemon", arguments) && daemon.WaitForStderrLine(kDeclared).has_value();
}

// The host's request for the daemon list; nothing when the broker did not
// answer as it should.
inline std::optional<std::vector<Listed>> EnumerateBroker(int brokerPort)
{
    RawPeer broker;
    if (!broker.Connect(brokerPort) || !broker.SendString("ORVIX") ||
        broker.ReadString() != std::optional<std::string>("BEGIN_BROKER_ENUMERATION"))
        return std::nullopt;
    std::vector<Listed> listed;
    for (;;) {
        std::optional<std::string> name = broker.ReadString();
        if (!name)
            return std::nullopt;
        if (*name == "END_BROKER_ENUMERATION")
            return listed;
        Listed daemon{*name, broker.ReadString().value_or(""), broker.ReadInt().value_or(0)};
        listed.push_back(daemon);
    }
}

inline const Listed* Find(const std::vector<Listed>& listed, const std::string& name)
{
    for (const Listed& daemon : listed)
        if (daemon.name == name)
            return &daemon;
    return nullptr;
}

} // namespace simdaemontest
