// Network namespaces on a private bridge, made and removed by their user.

#include "NetworkLab.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace qorvrnetlab {

namespace {

// Every name starts so, then the pid of the process that made it.
const char* const kNamePrefix = "qorvrt";

// Splits on any run of white space, line ends included, so one function serves both the list of
// names and the list of pids that ip prints.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// The pid in a name made by kNamePrefix, or 0 when the name is none of ours.
pid_t OwnerOf(const std::string& name)
{
    std::string prefix = kNamePrefix;
    // rfind from position 0 matches only at the very start of the name.
    if (name.rfind(prefix, 0) != 0)
        return 0;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // The pid must be followed directly by the dash that Create puts there: "qorvrt1234-sw" and
    // "qorvrt1234-0" give 1234, while "qorvrt-0" has no digits and gives 0.
    return end && *end == '-' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Kills what still runs inside a namespace of ours, then removes it.
void DeleteNamespace(const std::string& name, std::string* error)
{
    std::string pids;
    // The pids are asked for before the delete, because afterwards the name no longer leads to
    // them. Deleting the name alone would not end these processes, and a namespace lives on as
    // long as a process is inside it.
    RunSystemProgram({"ip", "netns", "pids", name}, "", &pids, error);
    for (const std::string& pid : Words(pids)) {
        long number = std::strtol(pid.c_str(), nullptr, 10);
        if (number > 0 && number != ::getpid())
            ::kill(static_cast<pid_t>(number), SIGKILL);
    }
    RunSystemProgram({"ip", "netns", "delete", name}, "", nullptr, error);
}

// Polls until the file is there; generous, for loaded machines.
bool WaitForFile(const std::string& path)
{
    // The steady clock keeps the 30 seconds right even when the system's time is changed
    // meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

NetworkLab::~NetworkLab()
{
    // The delay programs keep their sockets and message files in the scratch folder, so RemoveAll
    // ends them before the folder is deleted.
    RemoveAll();
    if (!_scratch.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(_scratch, ignored);
    }
}

void NetworkLab::RemoveLeftovers()
{
    std::string list;
    std::string ignored;
    if (!RunSystemProgram({"ip", "netns", "list"}, "", &list, &ignored))
        return;
    // ip may print an id after a name, as in "qorvrt1234-0 (id: 2)". The extra words do not start
    // with the prefix, so OwnerOf gives 0 for them and they are passed over.
    for (const std::string& word : Words(list)) {
        // Signal 0 delivers nothing and only asks whether the pid exists. Any error but ESRCH,
        // such as EPERM for a process of another user, means that the owner may still live, so its
        // namespace stays.
        pid_t owner = OwnerOf(word);
        // Only the namespaces of a process that is gone.
        if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH)
            DeleteNamespace(word, &ignored);
    }
}

bool NetworkLab::Create(int count, std::string* reason)
{
    if (::geteuid() != 0) {
        *reason = "network namespaces need root (CI runs as root)";
        return false;
    }
    if (SystemProgram("ip").empty() || SystemProgram("nft").empty()) {
        *reason = "network namespaces need iproute2 and nftables (scripts/install-deps)";
        return false;
    }
    RemoveLeftovers();
    // The pid keeps the names of two programs running at once apart, and lets a later
    // RemoveLeftovers tell whose they were. Process 1234 makes "qorvrt1234-sw", "qorvrt1234-0",
    // "qorvrt1234-1" and so on.
    _prefix = std::string(kNamePrefix) + std::to_string(::getpid()) + "-";
    _switch = _prefix + "sw";
    if (!Run({"ip", "netns", "add", _switch})) {
        // With the name cleared, RemoveAll does not try to delete a namespace that this object
        // failed to make.
        _switch.clear();
        *reason = "cannot make a network namespace here: " + _errors;
        return false;
    }
    // The bridge must exist before the machines, since AddMachine attaches each port to br0. The
    // first step that fails makes the rest be skipped.
    bool made = Run({"ip", "-n", _switch, "link", "add", "br0", "type", "bridge"}) &&
                Run({"ip", "-n", _switch, "link", "set", "br0", "up"});
    for (int machine = 0; made && machine < count; ++machine)
        made = AddMachine(machine);
    if (!made) {
        *reason = "cannot set up the network: " + _errors;
        // Takes back whatever part was made, so a failed Create leaves no machine in the list.
        RemoveAll();
        return false;
    }
    return true;
}

bool NetworkLab::AddMachine(int machine)
{
    std::string name = _prefix + std::to_string(machine);
    if (!Run({"ip", "netns", "add", name}))
        return false;
    // Listed as soon as the namespace exists, so RemoveAll finds it even when a later step fails.
    // RunNft below also needs the entry, through Name. The position in the list is the machine's
    // number, so machines must be added in order from 0.
    _machines.push_back(name);
    std::string port = std::string("p").append(std::to_string(machine));
    // nodad: the IPv6 address is usable at once, not after duplicate detection.
    return Run({"ip", "-n", _switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", name}) &&
           Run({"ip", "-n", _switch, "link", "set", port, "master", "br0", "up"}) &&
           Run({"ip", "-n", name, "link", "set", "lo", "up"}) &&
           Run({"ip", "-n", name, "addr", "add", Address(machine) + "/24", "dev", "eth0"}) &&
           Run({"ip", "-n", name, "addr", "add", Ipv6Address(machine) + "/64", "dev", "eth0", "nodad"}) &&
           Run({"ip", "-n", name, "link", "set", "eth0", "up"}) &&
           RunNft(machine, "table inet qorvr_nodns {\n"
                           "  chain out { type filter hook output priority 0; udp dport 53 drop; tcp dport 53 drop; }\n"
                           "}\n");
}

void NetworkLab::RemoveAll()
{
    // These programs run inside the switch's namespace. Killing them here also reaps them through
    // their own objects, before DeleteNamespace kills what is left by pid.
    for (std::unique_ptr<BackgroundProgram>& process : _delayProcesses)
        process->Kill();
    _delayProcesses.clear();
    // Deleting the namespaces deletes their links and the bridge with them.
    for (const std::string& name : _machines)
        DeleteNamespace(name, &_errors);
    _machines.clear();
    if (!_switch.empty())
        DeleteNamespace(_switch, &_errors);
    // With both the list and this name empty, a second call does nothing, as when the destructor
    // follows a failed Create.
    _switch.clear();
}

std::string NetworkLab::Name(int machine) const
{
    // A number outside the list throws std::out_of_range; a negative one becomes a huge index and
    // throws as well.
    return _machines.at(static_cast<size_t>(machine));
}

std::string NetworkLab::Address(int machine) const
{
    // Machine 0 has 10.213.0.1. The last number that fits a /24 is machine 253 with .254, as .255
    // is the broadcast address.
    return "10.213.0." + std::to_string(machine + 1);
}

std::string NetworkLab::Ipv6Address(int machine) const
{
    // The decimal digits are read as hexadecimal in the address: machine 9 has fd21:3::10, whose
    // last group is 16 as a number. The addresses still differ from each other.
    return "fd21:3::" + std::to_string(machine + 1);
}

std::vector<std::string> NetworkLab::CommandIn(int machine, const std::string& programPath,
                                               const std::vector<std::string>& arguments) const
{
    // Here ip is given by its full path, for a caller that starts the command itself; Run takes
    // the bare name and looks it up.
    std::vector<std::string> command{SystemProgram("ip"), "netns", "exec", Name(machine), programPath};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

bool NetworkLab::CutLink(int machine)
{
    // The rules sit in a table of their own, so RestoreLink can remove them without touching the
    // DNS rules. They name eth0 only, so loopback inside the machine goes on working.
    return RunNft(machine, "table inet qorvr_cut {\n"
                           "  chain in { type filter hook input priority -10; iifname \"eth0\" drop; }\n"
                           "  chain out { type filter hook output priority -10; oifname \"eth0\" drop; }\n"
                           "}\n");
}

bool NetworkLab::RestoreLink(int machine)
{
    // Deletes the whole table with both chains. The command fails, and so returns false, when the
    // link was not cut.
    return Run({"ip", "netns", "exec", Name(machine), SystemProgram("nft"), "delete", "table", "inet", "qorvr_cut"});
}

bool NetworkLab::MakeScratchFolder()
{
    // One folder serves all delayed links; the machine's number in the file names keeps them
    // apart.
    if (!_scratch.empty())
        return true;
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/qorvr-netlab-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        _errors += "cannot make a folder for the switches in " + pattern + "\n";
        return false;
    }
    // mkdtemp has replaced the X letters in place, so the pattern now holds the real folder name.
    _scratch = pattern;
    return true;
}

bool NetworkLab::DelayLink(int machine, int delayMs, int jitterMs)
{
    if (SystemProgram("vde_switch").empty() || SystemProgram("wirefilter").empty()) {
        _errors += "vde_switch and wirefilter are not installed (Debian's vde2)\n";
        return false;
    }
    if (!MakeScratchFolder())
        return false;
    std::string number = std::to_string(machine);
    std::string port = std::string("p").append(number);
    std::string inner = std::string("a").append(number);
    std::string outer = std::string("b").append(number);
    std::string bridge = std::string("d").append(number);
    // For machine 2 the names are p2 (its port), d2 (its own bridge), a2 and b2 (the taps) and
    // switch2 (the socket folder).
    std::string socketFolder = _scratch + "/switch" + number;
    // The machine's link on a bridge of its own with tap `inner`; the
    // switch joins `inner`, the filter joins the switch to `outer` on br0.
    bool linked = Run({"ip", "-n", _switch, "link", "add", bridge, "type", "bridge"}) &&
                  Run({"ip", "-n", _switch, "link", "set", bridge, "up"}) &&
                  Run({"ip", "-n", _switch, "tuntap", "add", "dev", inner, "mode", "tap"}) &&
                  Run({"ip", "-n", _switch, "tuntap", "add", "dev", outer, "mode", "tap"}) &&
                  Run({"ip", "-n", _switch, "link", "set", port, "nomaster"}) &&
                  Run({"ip", "-n", _switch, "link", "set", port, "master", bridge}) &&
                  Run({"ip", "-n", _switch, "link", "set", inner, "master", bridge, "up"}) &&
                  Run({"ip", "-n", _switch, "link", "set", outer, "master", "br0", "up"});
    if (!linked)
        return false;
    auto vdeSwitch = std::make_unique<BackgroundProgram>();
    // The taps exist only in the switch's namespace, so both programs have to be started inside
    // it.
    bool started = vdeSwitch->Start(SystemProgram("ip"),
                                    {"netns", "exec", _switch, SystemProgram("vde_switch"), "--hub", "--tap", inner,
                                     "--sock", socketFolder},
                                    _scratch + "/switch" + number + ".err");
    // Kept even when the start failed: the message below reads its standard error through back(),
    // and RemoveAll ends it if it did start.
    _delayProcesses.push_back(std::move(vdeSwitch));
    // The filter needs the switch's control socket: wait for it to be made.
    if (!started || !WaitForFile(socketFolder + "/ctl")) {
        _errors += "vde_switch did not start: " + _delayProcesses.back()->Stderr() + "\n";
        return false;
    }
    auto filter = std::make_unique<BackgroundProgram>();
    // The filter's one side is the switch's socket, the other the outer tap. The delay is written
    // as base+variation: 50 and 10 give "50+10".
    started = filter->Start(SystemProgram("ip"),
                            {"netns", "exec", _switch, SystemProgram("wirefilter"), "-v",
                             socketFolder + ":tap://" + outer, "-d",
                             std::to_string(delayMs) + "+" + std::to_string(jitterMs)},
                            _scratch + "/filter" + number + ".err");
    _delayProcesses.push_back(std::move(filter));
    if (!started) {
        _errors += "wirefilter did not start\n";
        return false;
    }
    return true;
}

bool NetworkLab::Run(const std::vector<std::string>& arguments, const std::string& input)
{
    // The command's standard output is dropped, and a failure adds its text to _errors, which is
    // not cleared between commands.
    return RunSystemProgram(arguments, input, nullptr, &_errors);
}

bool NetworkLab::RunNft(int machine, const std::string& script)
{
    // "-f -" makes nft read the rules from its standard input, where Run puts the script.
    return Run({"ip", "netns", "exec", Name(machine), SystemProgram("nft"), "-f", "-"}, script);
}

} // namespace qorvrnetlab
