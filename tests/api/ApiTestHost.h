#pragma once

// The test process as a modern host: a qorvr-broker and qorvr-simdaemon
// processes, and a qorvr::Host whose loop the test serves until a condition
// holds.

#include "qorvr/qorvr.hpp"

#include "SimulatedDevices.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace apitest {

class ApiTestHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devices.StartBroker()) << devices.Output();
        setenv("QORDeviceBroker", std::to_string(devices.BrokerPort()).c_str(), 1);
    }

    // Starts a simulated daemon with those kinds ("counter", "tracker,buttons").
    void StartDaemon(const std::string& name, const std::string& rate, const std::string& kinds)
    {
        ASSERT_NE(nullptr, devices.StartDaemon(name, rate, {"--kinds", kinds})) << devices.Output();
    }

    // The host, made once the daemons run (it lists them at construction).
    qorvr::Host& MakeHost(qorvr::HostOptions options = {})
    {
        host.emplace(options);
        return *host;
    }

    bool Pump(const std::function<bool()>& condition)
    {
        return qorvrtest::WaitUntil([&] {
            (void)host->process_events(std::chrono::milliseconds(20));
            return condition();
        });
    }

    qorvrtest::SimulatedDevices devices;
    std::optional<qorvr::Host> host;
};

} // namespace apitest
