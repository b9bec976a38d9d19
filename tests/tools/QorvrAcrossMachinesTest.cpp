// The programs on several machines: network namespaces of the test's own on
// a bridge, a broker on one, daemons and hosts on the others.

#include "ChildProcess.h"
#include "JsonValue.h"
#include "NetworkNamespaces.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;
using qorvrtest::NetworkNamespaces;

namespace {

// Generous: a cut link is found by the I/O time-out, and the suite runs on
// loaded machines and under sanitizers.
const ChildProcess::Environment kShortIoTimeout{{"QORVRIOTimeout", "3000"}};

// Starts a broker listening on every address of the machine; its port, or -1.
int StartBroker(NetworkNamespaces& machines, int machine, ChildProcess& broker)
{
    if (!machines.Start(machine, broker, "qorvr-broker", {"--port", "0", "--listen", "any"}))
        return -1;
    int port = broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
    if (port <= 0 || !broker.WaitForStderrLine("Broker listening"))
        return -1;
    return port;
}

std::string BrokerAt(const std::string& address, int port)
{
    return (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Runs qorvr-monitor on the machine to its end; its exit code.
int RunMonitor(NetworkNamespaces& machines, int machine, ChildProcess& monitor,
               const std::vector<std::string>& arguments, const ChildProcess::Environment& environment = {})
{
    if (!machines.Start(machine, monitor, "qorvr-monitor", arguments, environment) ||
        !monitor.WaitForExit(std::chrono::seconds(120)))
        return -100;
    return monitor.ExitCode();
}

// The Counter values of the JSON lines, in order.
std::vector<int> CounterValues(const std::string& output)
{
    std::vector<int> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::optional<JsonValue> object = qorvrtest::ParseJson(line);
        const JsonValue* kind = object ? object->Find("kind") : nullptr;
        const JsonValue* ints = object ? object->Find("ints") : nullptr;
        if (kind && kind->text == "Counter" && ints && !ints->items.empty())
            values.push_back(static_cast<int>(ints->items.front().number));
    }
    return values;
}

bool Consecutive(const std::vector<int>& values)
{
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] != values[i - 1] + 1)
            return false;
    }
    return !values.empty();
}

// The machines of a test, with a broker on the first listening on every address.
class QorvrAcrossMachines : public ::testing::Test {
protected:
    // Skips the test (GTEST_SKIP) when namespaces cannot be made here; the
    // caller returns when IsSkipped() or HasFatalFailure().
    void MakeMachines(int count)
    {
        std::string reason;
        if (!machines.Create(count, &reason))
            GTEST_SKIP() << "no network namespaces: " << reason;
        port = StartBroker(machines, 0, broker);
        ASSERT_GT(port, 0) << broker.Stderr();
    }

    NetworkNamespaces machines;
    ChildProcess broker;
    int port = -1;
};

} // namespace

// A host names a broker on another machine by its IPv4 or IPv6 address; a
// cut link is an error within the I/O time-out, never a hang, and the broker
// answers again once the link is back.
TEST_F(QorvrAcrossMachines, AHostReachesABrokerOnAnotherMachineAndTellsACutLink)
{
    MakeMachines(2);
    if (IsSkipped() || HasFatalFailure())
        return;

    for (const std::string& address : {machines.Address(0), machines.Ipv6Address(0)}) {
        SCOPED_TRACE(address);
        ChildProcess monitor;
        EXPECT_EQ(0, RunMonitor(machines, 1, monitor, {"--broker", BrokerAt(address, port), "list"}))
            << monitor.Stderr();
        EXPECT_NE(std::string::npos, monitor.Stdout().find("The broker at " + BrokerAt(address, port) +
                                                           " lists no device."))
            << monitor.Stdout();
    }

    ASSERT_TRUE(machines.CutLink(1)) << machines.Errors();
    ChildProcess cut;
    EXPECT_EQ(1, RunMonitor(machines, 1, cut, {"list"},
                            {{"QORVRIOTimeout", "3000"}, {"QORVRBroker", BrokerAt(machines.Address(0), port)}}));
    EXPECT_NE(std::string::npos, cut.Stderr().find("no broker answers at " + BrokerAt(machines.Address(0), port)))
        << cut.Stderr();

    ASSERT_TRUE(machines.RestoreLink(1)) << machines.Errors();
    ChildProcess back;
    EXPECT_EQ(0, RunMonitor(machines, 1, back, {"--broker", BrokerAt(machines.Address(0), port), "list"}))
        << back.Stderr();
}

// Three machines: a broker and a host on the first, a daemon on the second,
// a second host on the third using the first's broker. Both hosts stream the
// daemon at once and get every Counter in order.
TEST_F(QorvrAcrossMachines, TwoHostsOnTwoMachinesGetEveryCounterOfADaemonOnAThird)
{
    MakeMachines(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string brokerAt = BrokerAt(machines.Address(0), port);
    ChildProcess daemon;
    ASSERT_TRUE(machines.Start(1, daemon, "qorvr-simdaemon",
                               {"--broker", brokerAt, "--name", "SimA", "--kinds", "counter", "--rate", "200"}));
    ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();

    const std::vector<std::string> watch{"--broker", brokerAt, "watch", "--json", "--count", "300", "SimA/Counter"};
    ChildProcess near, far;
    ASSERT_TRUE(machines.Start(0, near, "qorvr-monitor", watch));
    ASSERT_TRUE(machines.Start(2, far, "qorvr-monitor", watch));
    for (ChildProcess* host : {&near, &far}) {
        ASSERT_TRUE(host->WaitForExit(std::chrono::seconds(120))) << host->Stderr();
        EXPECT_EQ(0, host->ExitCode()) << host->Stderr();
        std::vector<int> values = CounterValues(host->Stdout());
        EXPECT_EQ(300u, values.size()) << host->Stderr();
        EXPECT_TRUE(Consecutive(values)) << host->Stdout();
    }
}

// A daemon on the broker's own machine that names the broker by its address
// (IPv4 or IPv6) declares that address and listens there: a host on another
// machine streams it.
TEST_F(QorvrAcrossMachines, ADaemonBesideTheBrokerNamingItsAddressIsReachedFromAnotherMachine)
{
    MakeMachines(2);
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const std::string& address : {machines.Address(0), machines.Ipv6Address(0)}) {
        SCOPED_TRACE(address);
        const std::string brokerAt = BrokerAt(address, port);
        ChildProcess daemon;
        ASSERT_TRUE(machines.Start(0, daemon, "qorvr-simdaemon",
                                   {"--broker", brokerAt, "--name", "Beside", "--kinds", "counter", "--rate", "200"}));
        ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();
        ChildProcess host;
        EXPECT_EQ(0, RunMonitor(machines, 1, host, {"--broker", brokerAt, "watch", "--json", "--count", "50", "Beside/Counter"}))
            << host.Stderr();
        std::vector<int> values = CounterValues(host.Stdout());
        EXPECT_EQ(50u, values.size()) << host.Stderr();
        EXPECT_TRUE(Consecutive(values)) << host.Stdout();
        ASSERT_TRUE(daemon.Signal(SIGTERM));
        ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(0, daemon.ExitCode()) << daemon.Stderr();
    }
}

// The daemon's link cut mid-stream: the host following devices sees LOST
// within the I/O time-out and the broker drops the daemon; once the link is
// back the daemon is listed again and the host streams it again.
TEST_F(QorvrAcrossMachines, ACutDaemonLinkIsLostThenListedAndStreamedAgain)
{
    MakeMachines(2);
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string brokerAt = BrokerAt(machines.Address(0), port);
    ChildProcess daemon;
    ASSERT_TRUE(machines.Start(1, daemon, "qorvr-simdaemon",
                               {"--broker", brokerAt, "--name", "SimA", "--kinds", "counter", "--rate", "100"},
                               kShortIoTimeout));
    ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();

    ChildProcess host;
    ASSERT_TRUE(machines.Start(0, host, "qorvr-monitor", {"--broker", brokerAt, "watch", "SimA/Counter", "SimA/LOST"},
                               kShortIoTimeout));
    ASSERT_TRUE(host.WaitForStdoutLine("SimA Counter#1")) << host.Stderr();

    ASSERT_TRUE(machines.CutLink(1)) << machines.Errors();
    EXPECT_TRUE(host.WaitForStdoutLine("SimA LOST#1", std::chrono::seconds(60))) << host.Stdout();
    EXPECT_TRUE(qorvrtest::WaitUntil(
        [&] {
            ChildProcess list;
            return RunMonitor(machines, 0, list, {"--broker", brokerAt, "list"}) == 0 &&
                   list.Stdout().find("SimA") == std::string::npos;
        },
        std::chrono::seconds(60)));

    ASSERT_TRUE(machines.RestoreLink(1)) << machines.Errors();
    EXPECT_TRUE(qorvrtest::WaitUntil(
        [&] {
            ChildProcess list;
            return RunMonitor(machines, 0, list, {"--broker", brokerAt, "list"}) == 0 &&
                   list.Stdout().find("SimA") != std::string::npos;
        },
        std::chrono::seconds(60)));
    size_t linesBefore = host.Stdout().size();
    EXPECT_TRUE(qorvrtest::WaitUntil(
        [&] { return host.Stdout().find("SimA Counter#1", linesBefore) != std::string::npos; }, std::chrono::seconds(60)))
        << host.Stdout();
}

// A daemon that declares a host which does not name it (here another
// machine's address) is not listed by the broker: it says why in one line
// and exits 1 instead of serving nobody.
TEST_F(QorvrAcrossMachines, ADaemonDeclaringAHostThatIsNotItsOwnSaysSoAndExits)
{
    MakeMachines(3);
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::string brokerAt = BrokerAt(machines.Address(0), port);
    for (bool advertised : {true, false}) {
        SCOPED_TRACE(advertised ? "--advertise another machine" : "--listen loopback");
        // Listening on loopback only, the default address is declared but the
        // broker's probe cannot reach it.
        std::vector<std::string> arguments{"--broker", brokerAt, "--name", "Astray", "--kinds", "counter"};
        if (advertised)
            arguments.insert(arguments.end(), {"--advertise", machines.Address(2)});
        else
            arguments.insert(arguments.end(), {"--listen", "loopback"});
        ChildProcess daemon;
        ASSERT_TRUE(machines.Start(1, daemon, "qorvr-simdaemon", arguments));
        ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(60))) << daemon.Stderr();
        EXPECT_EQ(1, daemon.ExitCode()) << daemon.Stderr();
        const std::string declared = advertised ? machines.Address(2) : machines.Address(1);
        EXPECT_NE(std::string::npos, daemon.Stderr().find("The broker at " + brokerAt +
                                                          " does not list the daemon \"Astray\": the declared host \"" +
                                                          declared + "\" does not name its address " +
                                                          machines.Address(1) + " as the broker sees it"))
            << daemon.Stderr();
        EXPECT_NE(std::string::npos, daemon.Stderr().find("--advertise HOST")) << daemon.Stderr();
        EXPECT_EQ(std::string::npos, daemon.Stderr().find("could not serve")) << daemon.Stderr();
    }
}

// Nothing a test made outlives it: the namespaces (with their links) and
// the processes inside go with the object, and those of a test process that
// died are removed by the next one.
TEST_F(QorvrAcrossMachines, TheMachinesAndWhatRunsInsideAreRemovedAtTheEnd)
{
    ChildProcess gone;
    ASSERT_TRUE(gone.Start("/bin/true"));
    ASSERT_TRUE(gone.WaitForExit());
    const std::string leftover = "qorvrt" + std::to_string(gone.Pid()) + "-0";
    std::vector<std::string> names;
    {
        // Its own, gone at the end of this scope.
        NetworkNamespaces scoped;
        std::string reason;
        ChildProcess add;
        bool added = ::geteuid() == 0 && add.Start("/usr/sbin/ip", {"netns", "add", leftover}) && add.WaitForExit() &&
                     add.ExitCode() == 0;
        if (!added || !scoped.Create(2, &reason))
            GTEST_SKIP() << "no network namespaces: " << reason << add.Stderr();
        for (int machine = 0; machine < scoped.Count(); ++machine)
            names.push_back(scoped.Name(machine));
        ASSERT_GT(StartBroker(scoped, 1, broker), 0) << broker.Stderr();
    }
    ASSERT_TRUE(broker.WaitForExit());
    EXPECT_EQ(SIGKILL, broker.TermSignal());
    ChildProcess list;
    ASSERT_TRUE(list.Start("/usr/sbin/ip", {"netns", "list"}));
    ASSERT_TRUE(list.WaitForExit());
    names.push_back(leftover);
    for (const std::string& name : names)
        EXPECT_EQ(std::string::npos, list.Stdout().find(name)) << list.Stdout();
}

// A link delayed by 5 ms +- 1 ms each way still carries every exchange.
TEST_F(QorvrAcrossMachines, ADelayedLinkCarriesTheBrokersAnswers)
{
    MakeMachines(2);
    if (IsSkipped() || HasFatalFailure())
        return;
    if (!machines.DelayLink(1, 5, 1))
        GTEST_SKIP() << "no delayed link: " << machines.Errors();
    ChildProcess monitor;
    EXPECT_EQ(0, RunMonitor(machines, 1, monitor, {"--broker", BrokerAt(machines.Address(0), port), "list"}))
        << monitor.Stderr();
}

// Over a delayed link the daemon's pacing holds: about rate x seconds
// records, in order (the bounds are loose: the exact figures are the bench's).
TEST_F(QorvrAcrossMachines, PacingHoldsOverADelayedLink)
{
    MakeMachines(2);
    if (IsSkipped() || HasFatalFailure())
        return;
    if (!machines.DelayLink(1, 5, 1))
        GTEST_SKIP() << "no delayed link: " << machines.Errors();
    std::string brokerAt = BrokerAt(machines.Address(0), port);
    for (int rate : {90, 1000}) {
        SCOPED_TRACE(rate);
        std::string name = "Paced" + std::to_string(rate);
        ChildProcess daemon;
        ASSERT_TRUE(machines.Start(1, daemon, "qorvr-simdaemon",
                                   {"--broker", brokerAt, "--name", name, "--kinds", "counter", "--rate",
                                    std::to_string(rate)}));
        ASSERT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.")) << daemon.Stderr();
        ChildProcess host;
        ASSERT_EQ(0, RunMonitor(machines, 0, host,
                                {"--broker", brokerAt, "watch", "--json", "--duration", "5", name + "/Counter"}))
            << host.Stderr();
        std::vector<int> values = CounterValues(host.Stdout());
        EXPECT_TRUE(Consecutive(values));
        EXPECT_GT(values.size(), static_cast<size_t>(rate * 5 * 0.7)) << host.Stderr();
        EXPECT_LT(values.size(), static_cast<size_t>(rate * 5 * 1.1 + 10)) << host.Stderr();
    }
}
