#pragma once

// A host whose device manager finds no broker: no devices, but the real
// shared objects, for the paths that need no event.

#include "QORApplication.h"
#include "QORBrokerPort.h"
#include "QORDeviceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dispatchtest {

class BrokerlessHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QORDeviceBroker");
        QORVRBrokerPort = -1;
        manager = QORDeviceManager::GetDeviceManager();
        ASSERT_NE(nullptr, manager);
    }

    void TearDown() override
    {
        if (manager)
            manager->ReleaseDeviceManager();
        manager = nullptr;
    }

    QORApplication application{"dispatch test"};
    QORDeviceManager* manager = nullptr;
};

} // namespace dispatchtest
