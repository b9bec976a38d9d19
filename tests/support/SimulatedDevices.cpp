// A real qorvr-broker and qorvr-simdaemon programs for tests of the host.

#include "SimulatedDevices.h"

namespace qorvrtest {

// Starts a broker and the daemons that join it, and learns from their standard error when they are
// ready. StartBroker has to succeed first, since StartDaemon passes the port it stored in
// _brokerPort to the daemon. The processes stay in the object, so Output can still show what they
// wrote after a failed start.
int StartBrokerProcess(ChildProcess& broker, int port)
{
    if (!broker.Start("qorvr-broker", {"--port", std::to_string(port)}))
        return -1;
    return broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
}

bool SimulatedDevices::StartBroker()
{
    _block = std::make_unique<PortBlock>();
    _brokerPort = StartBrokerProcess(_broker, _block->BrokerPort());
    return _brokerPort > 0;
}

ChildProcess* SimulatedDevices::StartDaemon(const std::string& name, const std::string& rate,
                                            const std::vector<std::string>& options)
{
    std::vector<std::string> arguments = {"--name", name, "--rate", rate, "--host", "localhost",
                                          "--port", std::to_string(_brokerPort)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    auto daemon = std::make_unique<ChildProcess>();
    if (!daemon->Start("qorvr-simdaemon", arguments))
        return nullptr;
    ChildProcess* started = daemon.get();
    // Kept before the wait, so a daemon that never declares itself still shows in Output. The
    // plain pointer stays good as the vector grows, because only the unique_ptr moves.
    _daemons.push_back(std::move(daemon));
    if (!started->WaitForStderrLine("Daemon declared to the broker."))
        return nullptr;
    return started;
}

std::string SimulatedDevices::Output() const
{
    std::string output = "broker:\n" + _broker.Stderr();
    for (const auto& daemon : _daemons)
        output += "daemon:\n" + daemon->Stderr();
    return output;
}

} // namespace qorvrtest
