#pragma once

// The test process as a host application: a qorvr-broker and two
// qorvr-simdaemon processes ("Counting": Counter; "Moving": Tracker and
// Buttons), and a main loop driven by the test until a condition holds.

#include "QORApplication.h"
#include "QORDeviceManager.h"
#include "QORListValQORVRDeviceEvent.h"

#include "DispatchTestHost.h"
#include "SimulatedDevices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace dispatchtest {

class SimulatedHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devices.StartBroker()) << devices.Output();
        setenv("QORDeviceBroker", std::to_string(devices.BrokerPort()).c_str(), 1);
    }

    void TearDown() override
    {
        if (manager)
            manager->ReleaseDeviceManager();
        manager = nullptr;
    }

    // Starts both daemons at those record rates ("0": back to back), then
    // takes the device manager, which finds them.
    void StartDevices(const std::string& countingRate, const std::string& movingRate)
    {
        ASSERT_NE(nullptr, devices.StartDaemon("Counting", countingRate, {"--kinds", "counter"})) << devices.Output();
        ASSERT_NE(nullptr, devices.StartDaemon("Moving", movingRate, {"--kinds", "tracker,buttons"}))
            << devices.Output();
        manager = QORDeviceManager::GetDeviceManager();
        ASSERT_NE(nullptr, manager);
        counter = KindsOf(manager, "Counting", {"Counter"});
        tracker = KindsOf(manager, "Moving", {"Tracker"});
        buttons = KindsOf(manager, "Moving", {"Buttons"});
        trackerAndButtons = KindsOf(manager, "Moving", {"Tracker", "Buttons"});
        ASSERT_EQ(1, counter.Size()) << devices.Output();
        ASSERT_EQ(2, trackerAndButtons.Size()) << devices.Output();
    }

    bool Pump(const std::function<bool()>& condition) { return PumpUntil(application, condition); }

    // Declared first: it goes last, after the manager's delayed destructions.
    QORApplication application{"dispatch test host"};
    qorvrtest::SimulatedDevices devices;
    QORDeviceManager* manager = nullptr;
    QORListValQORVRDeviceEvent counter;
    QORListValQORVRDeviceEvent tracker;
    QORListValQORVRDeviceEvent buttons;
    QORListValQORVRDeviceEvent trackerAndButtons;
};

} // namespace dispatchtest
