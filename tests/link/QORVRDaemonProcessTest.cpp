// The real programs: many hosts streaming one qorvr-simdaemon at once, and a daemon that a restarted broker finds again.
#include "ChildProcess.h"
#include "PortBlock.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::PortBlock;
using qorvrtest::RawPeer;
using qorvrtest::StartBrokerProcess;
using qorvrtest::WaitUntil;

namespace {

// Returns true only once the daemon has reported its declaration on stderr, so callers may look it
// up at the broker at once. The environment carries the settings a test wants to shorten.
bool StartSimDaemon(ChildProcess& daemon, int brokerPort, const ChildProcess::Environment& environment = {})
{
    return daemon.Start("qorvr-simdaemon",
                        {"--port", std::to_string(brokerPort), "--name", "Sim", "--host", "localhost", "--kinds",
                         "counter", "--rate", "200"},
                        environment) &&
           daemon.WaitForStderrLine("Daemon declared to the broker.").has_value();
}

// Does not wait for a first record: callers poll the watch's output with CounterValues.
bool StartWatch(ChildProcess& monitor, int brokerPort)
{
    return monitor.Start("qorvr-monitor", {"--port", std::to_string(brokerPort), "watch", "--json", "Sim/Counter"});
}

// The Counter values of a watch's JSON lines so far.
std::vector<int> CounterValues(const ChildProcess& monitor)
{
    // Parses the whole output again on each call. For a line holding "ints":[41] the number starts
    // 8 characters after the match, and atoi stops at the bracket, giving 41; further integers of
    // the record are ignored.
    std::vector<int> values;
    std::istringstream lines(monitor.Stdout());
    std::string line;
    const std::string field = "\"ints\":[";
    while (std::getline(lines, line)) {
        size_t at = line.find(field);
        if (at != std::string::npos && line.find("\"Counter\"") != std::string::npos)
            values.push_back(std::atoi(line.c_str() + at + field.size()));
    }
    return values;
}

// True when each value follows the one before it.
bool IsUnbroken(const std::vector<int>& values)
{
    // An empty list or a single value counts as unbroken, so a caller must also check that enough
    // values came.
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] != values[i - 1] + 1)
            return false;
    }
    return true;
}

// The index skip is left out of the check; SIZE_MAX matches no index and so leaves out none.
// counts needs an entry for each watch, at the same index.
bool EachHasAtLeast(const std::vector<std::unique_ptr<ChildProcess>>& watches, size_t skip,
                    const std::vector<size_t>& counts)
{
    for (size_t i = 0; i < watches.size(); ++i) {
        if (i != skip && CounterValues(*watches[i]).size() < counts[i])
            return false;
    }
    return true;
}

// True when the broker at that port lists the daemon "Sim".
bool BrokerListsSim(int brokerPort)
{
    // Any failure to connect or read gives false, so the function can be polled while the broker
    // is still starting.
    RawPeer broker;
    if (!broker.Connect(brokerPort) || !broker.SendString("ORVIX") ||
        broker.ReadString().value_or("") != "BEGIN_BROKER_ENUMERATION")
        return false;
    for (;;) {
        std::optional<std::string> name = broker.ReadString();
        if (!name || *name == "END_BROKER_ENUMERATION")
            return false;
        if (*name == "Sim")
            return true;
        // An entry is a name, a string and an integer. The last two must be read off, or the next
        // ReadString would meet them in place of a name.
        broker.ReadString();
        broker.ReadInt();
    }
}

} // namespace

TEST(QORVRDaemonProcesses, TwoThenEightHostsStreamOneDaemonAndAFrozenOneCostsTheOthersNothing)
{
    PortBlock block;
    ChildProcess broker;
    int port = StartBrokerProcess(broker, block.BrokerPort());
    ASSERT_GT(port, 0);
    ChildProcess daemon;
    // This time-out decides when the frozen host is dropped, and so how long the test waits for
    // that line.
    ASSERT_TRUE(StartSimDaemon(daemon, port, {{"QORVRIOTimeout", "2000"}})) << daemon.Stderr();

    std::vector<std::unique_ptr<ChildProcess>> watches;
    // Takes the total wanted, not the number to add: after addWatches(2), addWatches(8) starts six
    // more.
    auto addWatches = [&](size_t total) {
        while (watches.size() < total) {
            watches.push_back(std::make_unique<ChildProcess>());
            ASSERT_TRUE(StartWatch(*watches.back(), port));
        }
    };
    addWatches(2);
    ASSERT_TRUE(WaitUntil([&] { return EachHasAtLeast(watches, SIZE_MAX, {20, 20}); })) << daemon.Stderr();
    addWatches(8);
    ASSERT_TRUE(WaitUntil([&] { return EachHasAtLeast(watches, SIZE_MAX, std::vector<size_t>(8, 20)); }))
        << daemon.Stderr();

    // One host freezes; a third party lists the kinds meanwhile.
    ASSERT_TRUE(watches[3]->Freeze());
    ChildProcess lister;
    ASSERT_TRUE(lister.Start("qorvr-monitor", {"--port", std::to_string(port), "list"}));
    ASSERT_TRUE(lister.WaitForExit());
    EXPECT_EQ(lister.ExitCode(), 0) << lister.Stderr();
    EXPECT_NE(lister.Stdout().find("Counter#1"), std::string::npos) << lister.Stdout();

    // The others go on past the time-out that drops the frozen one.
    ASSERT_TRUE(daemon.WaitForStderrLine("dropped: no progress within the I/O time-out")) << daemon.Stderr();
    // Counted after the drop, so the 100 further values prove that the streams outlive it; at a
    // rate of 200 they take about half a second. The frozen watch gets an entry too, which keeps
    // the indexes aligned.
    std::vector<size_t> wanted;
    for (const auto& watch : watches)
        wanted.push_back(CounterValues(*watch).size() + 100);
    ASSERT_TRUE(WaitUntil([&] { return EachHasAtLeast(watches, 3, wanted); })) << daemon.Stderr();
    for (size_t i = 0; i < watches.size(); ++i) {
        if (i == 3)
            continue;
        SCOPED_TRACE(i);
        // The check starts from the watch's own first value, so a host that joined late may begin
        // at a higher number.
        EXPECT_TRUE(IsUnbroken(CounterValues(*watches[i]))) << watches[i]->Stdout();
    }
}

TEST(QORVRDaemonProcesses, ARestartedBrokerListsTheDaemonAgainWithinOnePeriod)
{
    PortBlock block; // the broker's port stays ours while it is down
    auto broker = std::make_unique<ChildProcess>();
    int port = StartBrokerProcess(*broker, block.BrokerPort());
    ASSERT_GT(port, 0);
    ChildProcess daemon;
    ASSERT_TRUE(StartSimDaemon(daemon, port, {{"QORVRDeclarationPeriod", "300"}})) << daemon.Stderr();
    ASSERT_TRUE(BrokerListsSim(port));

    broker->Kill();
    broker = std::make_unique<ChildProcess>();
    // The new broker must get the old port, the one the daemon was started with. It knows nothing
    // of the daemon until the next periodic declaration arrives.
    ASSERT_EQ(StartBrokerProcess(*broker, port), port) << broker->Stderr();
    EXPECT_TRUE(WaitUntil([&] { return BrokerListsSim(port); })) << daemon.Stderr();
    EXPECT_TRUE(daemon.IsRunning());
}
