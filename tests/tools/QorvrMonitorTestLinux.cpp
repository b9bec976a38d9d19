// qorvr-monitor pick on a pseudo-terminal (Linux: TerminalProcess).

#include "SimulatedDevices.h"
#include "TerminalProcess.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using qorvrtest::SimulatedDevices;
using qorvrtest::TerminalProcess;

// pick on a terminal: the panel's lines numbered, a refused answer, then the
// chosen kind watched.
TEST(QorvrMonitor, PickOnATerminalWatchesTheChosenKind)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("SimA", "200")) << devices.Output();

    TerminalProcess monitor;
    // The count ends the watch after three events, so the program exits without a signal.
    ASSERT_TRUE(monitor.Start("qorvr-monitor", {"--port", std::to_string(devices.BrokerPort()), "pick", "--count", "3"}));
    std::optional<std::string> panel = monitor.WaitFor("Kind number (1-4): ");
    ASSERT_TRUE(panel) << monitor.Screen();
    for (const char* line : {"1  SimA/LOST#1", "2  SimA/Tracker#1", "3  SimA/Buttons#1", "4  SimA/Counter#1"})
        EXPECT_NE(std::string::npos, panel->find(line)) << *panel;

    // A terminal sends a carriage return for the Enter key. 7 lies outside 1 to 4, so the program
    // must explain and ask again instead of ending.
    ASSERT_TRUE(monitor.Type("7\r"));
    ASSERT_TRUE(monitor.WaitFor("Please type a number from 1 to 4.")) << monitor.Screen();
    ASSERT_TRUE(monitor.WaitFor("Kind number (1-4): ")) << monitor.Screen();
    ASSERT_TRUE(monitor.Type("4\r"));
    ASSERT_TRUE(monitor.WaitFor("Watching SimA/Counter#1")) << monitor.Screen();
    ASSERT_TRUE(monitor.WaitForExit()) << monitor.Screen();
    EXPECT_EQ(0, monitor.ExitCode()) << monitor.Screen();

    std::string shown = monitor.Screen();
    std::vector<std::string> events;
    // Leaves out the panel and the typed answers. The text "Watching" is known to be there from
    // the wait above; without it, find would return npos and substr would throw.
    std::istringstream watched(shown.substr(shown.find("Watching")));
    for (std::string line; std::getline(watched, line);)
        if (line.find(" ref=") != std::string::npos)
            events.push_back(line);
    ASSERT_EQ(3u, events.size()) << shown;
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_NE(std::string::npos, events[i].find("SimA Counter#1 ref=3 ")) << events[i];
    EXPECT_NE(std::string::npos, events[0].find("ints=[1]")) << events[0];
}
