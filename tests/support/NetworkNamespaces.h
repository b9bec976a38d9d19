#pragma once

// Machines of a test: the network lab's namespaces, with the test's way of
// starting the programs of the build inside them.

#include "ChildProcess.h"
#include "NetworkLab.h"

#include <string>
#include <vector>

namespace qorvrtest {

class NetworkNamespaces : public qorvrnetlab::NetworkLab {
public:
    // Starts a program of the build inside the machine's namespace.
    bool Start(int machine, ChildProcess& process, const std::string& program,
               const std::vector<std::string>& arguments = {}, const ChildProcess::Environment& environment = {});
};

} // namespace qorvrtest
