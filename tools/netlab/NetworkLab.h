#pragma once

// Machines on one machine: network namespaces on a bridge of their own, with
// private addresses, for running the real programs as if on several hosts.

#include "SystemProgram.h"

#include <memory>
#include <string>
#include <vector>

namespace qorvrnetlab {

// Makes `count` namespaces, each with one link (eth0) to a bridge that lives
// in a further namespace of its own, so nothing is added to the machine's own
// namespace. Machine i has 10.213.0.(i+1)/24 and fd21:3::(i+1)/64 and no
// route beyond them: traffic stays among these namespaces, and DNS is
// dropped inside each, so only the host file (the machine's host name on
// loopback) resolves names. Everything made is removed when the object goes,
// with the processes still inside; namespaces left by an earlier process
// that died are removed on Create. Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN).
class NetworkLab {
public:
    NetworkLab() = default;
    ~NetworkLab();
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;

    // False, with the reason, when namespaces cannot be made here (not root,
    // no iproute2 or nftables, no namespace support): the caller skips.
    bool Create(int count, std::string* reason);

    int Count() const { return static_cast<int>(_machines.size()); }
    std::string Name(int machine) const;
    std::string Address(int machine) const;     // "10.213.0.N"
    std::string Ipv6Address(int machine) const; // "fd21:3::N"

    // The command that runs the program (a path) with the arguments inside
    // the machine's namespace: the path of ip first. ip netns exec replaces
    // itself with the program, so the child's pid, signals and exit status
    // are the program's own.
    std::vector<std::string> CommandIn(int machine, const std::string& programPath,
                                       const std::vector<std::string>& arguments) const;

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
    bool MakeScratchFolder();
    void RemoveAll();
    static void RemoveLeftovers();

    // The switches' sockets and the delay programs' messages.
    std::string _scratch;
    // The switches and wire filters of delayed links, ended with the rest.
    std::vector<std::unique_ptr<BackgroundProgram>> _delayProcesses;
    std::string _prefix;
    std::string _switch;
    std::vector<std::string> _machines;
    std::string _errors;
};

} // namespace qorvrnetlab
