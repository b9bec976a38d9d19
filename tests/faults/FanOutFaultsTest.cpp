// One host subscribed to many daemons at once.

#include "FaultTest.h"

#include <signal.h>

#include <string>
#include <vector>

using namespace faulttest;
using qorvrtest::ChildProcess;

// All daemons must be declared before the host is made, and the host must be gone before they are
// told to stop, since the test checks the device count first and a clean exit last.
TEST_F(FaultTest, EveryOneOfFiftyDaemonsStreamsToOneHostAndAllEndCleanly)
{
    constexpr int kDaemons = 50;
    // From here on this broker stands in for the one SetUp started. Each daemon needs a port of
    // its own, so 70 free ones are asked for 50 daemons: a port found free is not reserved.
    ASSERT_TRUE(StartBrokerWithRoomAbove(kDaemons + 20)) << Output();
    std::vector<std::string> names;
    std::vector<ChildProcess*> daemons;
    // Launched without waiting, so that the fifty start side by side; the waits follow in a second
    // loop.
    for (int i = 0; i < kDaemons; ++i) {
        names.push_back("Fan" + std::to_string(i));
        daemons.push_back(LaunchDaemon(names.back(), "20", {"--kinds", "counter"}));
        ASSERT_NE(nullptr, daemons.back());
    }
    for (ChildProcess* daemon : daemons)
        ASSERT_TRUE(daemon->WaitForStderrLine("Daemon declared to the broker.")) << Output();

    FaultHost& host = Host();
    ASSERT_EQ(kDaemons, host.DeviceCount()) << Output();
    std::vector<int> followers;
    for (const std::string& name : names) {
        followers.push_back(host.Follow(host.KindOf(host.DeviceNamed(name.c_str()), "Counter")));
        ASSERT_NE(0, followers.back()) << name;
    }
    // Names the daemons with fewer than 5 events so far: no name ends the wait, and the failure
    // message lists the rest.
    auto silent = [&] {
        std::string names_;
        for (int i = 0; i < kDaemons; ++i)
            if (host.CountOf(followers[i], "Counter") < 5)
                names_ += names[i] + " ";
        return names_;
    };
    ASSERT_TRUE(host.PumpUntil([&] { return silent().empty(); })) << "too few events from " << silent();
    for (int i = 0; i < kDaemons; ++i)
        EXPECT_TRUE(CountsUpFromOne(FirstIntegers(host.SeenBy(followers[i]), "Counter"))) << names[i];

    // The host ends every stream; each daemon then stops cleanly, undeclared.
    ReleaseHost();
    for (ChildProcess* daemon : daemons)
        ASSERT_TRUE(daemon->Signal(SIGTERM));
    for (int i = 0; i < kDaemons; ++i) {
        ASSERT_TRUE(daemons[i]->WaitForExit()) << names[i];
        EXPECT_EQ(0, daemons[i]->ExitCode()) << names[i] << ": " << daemons[i]->Stderr();
    }
    EXPECT_TRUE(ListedDaemons().empty());
}
