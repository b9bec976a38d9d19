#pragma once

// Machines of a test: network namespaces on a bridge of their own, with
// private addresses, for running the real programs as if on several hosts.

#include "ChildProcess.h"
#include "ScratchFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace qorvrtest {

// Makes `count` namespaces, each with one link (eth0) to a bridge that lives
// in a further namespace of its own, so nothing is added to the machine's own
// namespace. Machine i has 10.213.0.(i+1)/24 and fd21:3::(i+1)/64 and no
// route beyond them: traffic stays among the test's namespaces, and DNS is
// dropped inside each, so only the host file (the machine's host name on
// loopback) resolves names. Everything made is removed when the object goes,
// with the processes still inside; namespaces left by an earlier test process
// that died are removed on Create. Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN).
class NetworkNamespaces {
public:
    NetworkNamespaces() = default;
    ~NetworkNamespaces();
    NetworkNamespaces(const NetworkNamespaces&) = delete;
    NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

    // False, with the reason, when namespaces cannot be made here (not root,
    // no iproute2 or nftables, no namespace support): the caller skips.
    bool Create(int count, std::string* reason);

    int Count() const { return static_cast<int>(_machines.size()); }
    std::string Name(int machine) const;
    std::string Address(int machine) const;     // "10.213.0.N"
    std::string Ipv6Address(int machine) const; // "fd21:3::N"

    // Starts a program of the build inside the machine's namespace.
    bool Start(int machine, ChildProcess& process, const std::string& program,
               const std::vector<std::string>& arguments = {}, const ChildProcess::Environment& environment = {});

    // Drops every packet on the machine's link, in and out (a cut cable), and
    // lets them through again.
    bool CutLink(int machine);
    bool RestoreLink(int machine);

    // Delays every packet on the machine's link by delayMs +- jitterMs, both
    // ways (a user-space switch and a wire filter between its link and the
    // bridge, since the kernel here may have no delaying queue). False, with
    // Errors(), when vde2 is missing or the filter did not start.
    bool DelayLink(int machine, int delayMs, int jitterMs);

    // The standard error of the set-up commands that failed, for messages.
    const std::string& Errors() const { return _errors; }

private:
    bool Run(const std::vector<std::string>& arguments, const std::string& input = "");
    bool RunNft(int machine, const std::string& script);
    bool AddMachine(int machine);
    void RemoveAll();
    static void RemoveLeftovers();

    std::unique_ptr<ScratchFolder> _scratch;
    // The switches and wire filters of delayed links, ended with the rest.
    std::vector<std::unique_ptr<ChildProcess>> _delayProcesses;
    std::string _prefix;
    std::string _switch;
    std::vector<std::string> _machines;
    std::string _errors;
};

} // namespace qorvrtest
