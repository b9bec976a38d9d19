#pragma once

// Helpers of tests that run a host in the test: serving its main loop until
// a condition holds, and finding a device through the manager.

#include <chrono>
#include <functional>

class QORApplication;
class QORDeviceManager;

namespace qorvrtest {

// Serves the main loop until the condition holds; false when the deadline passed.
bool PumpUntil(QORApplication& application, const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The identifier of the first device of that name; -1 when none.
int DeviceNamed(QORDeviceManager* manager, const char* name);

} // namespace qorvrtest
