/*
 * Runs this program again as a child that plays one role instead of the tests. StartRole passes
 * the role, device and broker port through the environment; in the child, the initializer of
 * roleRun reads them and enters RunHost or RunHalfRecordDaemon, neither of which returns. The
 * parent follows progress through the lines written by Say. The half-record daemon serves one
 * connection at a time and keeps the reference from an EVENT_ENUM connection for the later START.
 */
#include "FaultRoles.h"

#include "FaultHost.h"

#include "QORApplication.h"

#include "WireTokens.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace faulttest {

namespace {

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // A piped stdout is buffered, and a child that is killed, frozen or ended by _Exit does not
    // flush it, so the parent would wait for a line that never comes.
    std::fflush(stdout);
}

int BrokerPortFromEnvironment()
{
    const char* text = std::getenv("QORDeviceBroker");
    return text ? std::atoi(text) : -1;
}

[[noreturn]] void RunHost(const char* device)
{
    QORApplication application("fault host");
    auto* host = new FaultHost(application);
    const int deviceId = host->DeviceNamed(device);
    const int follower = host->Follow(host->KindOf(deviceId, "Counter"));
    if (follower == 0) {
        Say("host found no Counter");
        std::_Exit(1);
    }
    if (!host->SeeMore(follower, "Counter", 5)) {
        Say("host saw no stream");
        std::_Exit(1);
    }
    Say("host streaming");
    // Serves its loop until it is killed.
    for (;;)
        application.ProcessEvents(1000);
}

bool Declare(const char* name, int ownPort)
{
    qorvrtest::RawPeer broker;
    if (!broker.Connect(BrokerPortFromEnvironment()))
        return false;
    // The order is fixed: command, name, host, then the port as an integer. Any answer but "OK",
    // or none, counts as a refusal.
    broker.SendString("DAEMON");
    broker.SendString(name);
    broker.SendString("localhost");
    broker.SendInt(ownPort);
    std::optional<std::string> answer = broker.ReadString();
    return answer && *answer == "OK";
}

// Describes the single kind, with 2 integers per record, and stores the reference the host answers
// with, or -1 when no answer can be read.
void Enumerate(qorvrtest::RawPeer& client, int* reference)
{
    client.SendString("EVENT");
    client.SendString("Pair");
    client.SendInt(2);
    client.SendInt(0);
    client.SendInt(0);
    *reference = client.ReadInt().value_or(-1);
    client.SendString("END_EVENT");
}

void StreamHalfARecord(qorvrtest::RawPeer& client, int reference, int stream)
{
    client.SendInt(reference);
    client.SendInt(1);
    client.SendInt(2);
    // The host's "OK" shows that the whole record was taken before the cut one is begun.
    if (client.ReadString().value_or("") != "OK")
        return;
    client.SendInt(reference);
    client.SendInt(3);
    // Must come before the freeze, since a stopped process can write nothing and the parent waits
    // for this line.
    Say("half record sent " + std::to_string(stream));
    qorvrtest::ChildProcess::FreezeOwnProcess();
}

[[noreturn]] void RunHalfRecordDaemon(const char* name)
{
    qorvrtest::RawListener listener;
    // The listener is opened first because its port is what gets declared.
    if (!listener.IsListening() || !Declare(name, listener.GetPort())) {
        Say("half-record daemon could not declare itself");
        std::_Exit(1);
    }
    Say("declared at " + std::to_string(listener.GetPort()));
    int reference = -1;
    int streams = 0;
    for (;;) {
        qorvrtest::RawPeer client = listener.Accept();
        if (!client.IsOpen())
            continue;
        // The broker's probes ("PING") and anything else but the host's
        // requests are closed at once.
        if (client.ReadString().value_or("") != "ORVIX")
            continue;
        const std::string command = client.ReadString().value_or("");
        if (command == "EVENT_ENUM")
            Enumerate(client, &reference);
        else if (command == "START")
            StreamHalfARecord(client, reference, ++streams);
        // Holds the connection open until the host closes it; leaving the loop body earlier would
        // end it from the daemon's side.
        client.ReadUntilClosed();
    }
}

// Runs before the tests' main: a child in a role never returns from here.
int RunRoleIfAsked()
{
    const char* role = std::getenv("QORVR_FAULT_ROLE");
    if (!role)
        return 0;
    const char* device = std::getenv("QORVR_FAULT_DEVICE");
    const std::string name = role;
    if (name == "host" && device)
        RunHost(device);
    if (name == "half-record" && device)
        RunHalfRecordDaemon(device);
    std::fprintf(stderr, "unknown fault role '%s'\n", role);
    // Also reached when a known role is given without a device.
    std::_Exit(2);
}

// Its value is not used: the initializer is there to run the role before main.
[[maybe_unused]] const int roleRun = RunRoleIfAsked();

} // namespace

bool StartRole(qorvrtest::ChildProcess& child, const std::string& role, const std::string& device,
               int brokerPort, const qorvrtest::ChildProcess::Environment& more)
{
    qorvrtest::ChildProcess::Environment environment = {
        {"QORVR_FAULT_ROLE", role}, {"QORVR_FAULT_DEVICE", device}, {"QORDeviceBroker", std::to_string(brokerPort)}};
    environment.insert(environment.end(), more.begin(), more.end());
    const std::string self = qorvrtest::OwnProgramPath();
    // No arguments are passed; the role travels in the environment alone.
    return !self.empty() && child.Start(self, {}, environment);
}

} // namespace faulttest
