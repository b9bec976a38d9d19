#pragma once

#include <string>

namespace qorvrbench {

// What the report says of the machine, read the platform's way
// (BenchMachineLinux.cpp, BenchMachineWindows.cpp).

// The processors online.
int OnlineCpuCount();
// The first processor's model name; "unknown" without one.
std::string CpuModel();
// The load average over the last minute: false when it cannot be read, with
// why in reason where the system keeps none at all (empty otherwise).
bool OneMinuteLoadAverage(double* load, std::string* reason);

} // namespace qorvrbench
