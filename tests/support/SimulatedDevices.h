#pragma once

#include "ChildProcess.h"
#include "PortBlock.h"

#include <memory>
#include <string>
#include <vector>

namespace qorvrtest {

// Starts qorvr-broker on the port (0: any free one, as when a PortBlock found
// none); the port it reports, or -1.
int StartBrokerProcess(ChildProcess& broker, int port = 0);

// A qorvr-broker on a free port and qorvr-simdaemon processes declared to it,
// for tests of the host against the real programs. Every process still
// running is killed when this object goes. The broker is on a port block of
// its own when one is free (so no other test's daemon comes among ours),
// else on any free port.
class SimulatedDevices {
public:
    // Starts the broker; false when it did not report its port.
    bool StartBroker();
    int BrokerPort() const { return _brokerPort; }

    // Starts a daemon named name, declared to the broker at "localhost", with
    // the given record rate and further options; null when it did not declare
    // itself. The object keeps the process.
    ChildProcess* StartDaemon(const std::string& name, const std::string& rate,
                              const std::vector<std::string>& options = {});

    // The standard error of every process, for failure messages.
    std::string Output() const;

private:
    // Goes last, once no process of ours holds a port of it.
    std::unique_ptr<PortBlock> _block;
    ChildProcess _broker;
    int _brokerPort = -1;
    std::vector<std::unique_ptr<ChildProcess>> _daemons;
};

} // namespace qorvrtest
