#pragma once

#include "ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace qorvrtest {

// A qorvr-broker on a free port and qorvr-simdaemon processes declared to it,
// for tests of the host against the real programs. Every process still
// running is killed when this object goes.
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
    ChildProcess _broker;
    int _brokerPort = -1;
    std::vector<std::unique_ptr<ChildProcess>> _daemons;
};

} // namespace qorvrtest
