// The machine on Windows: the active processors, the processor's name in the
// registry, and no load average.

#include "BenchMachine.h"

#include <windows.h>

#include <vector>

namespace qorvrbench {

int OnlineCpuCount()
{
    // Counting over all processor groups matters on large machines, since one group holds at most
    // 64 processors.
    return static_cast<int>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

std::string CpuModel()
{
    std::vector<char> name(256);
    // The size goes in as the buffer's capacity and comes back as the bytes written. A name that
    // does not fit makes the call fail and gives "unknown".
    DWORD size = static_cast<DWORD>(name.size());
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString",
                       RRF_RT_REG_SZ, nullptr, name.data(), &size) != ERROR_SUCCESS)
        return "unknown";
    std::string model(name.data());
    while (!model.empty() && model.front() == ' ')
        model.erase(model.begin());
    while (!model.empty() && model.back() == ' ')
        model.pop_back();
    // A value that is empty or only spaces ends up here as an empty string.
    return model.empty() ? "unknown" : model;
}

bool OneMinuteLoadAverage(double*, std::string* reason)
{
    *reason = "Windows keeps no load average (the count of runnable threads over time)";
    return false;
}

} // namespace qorvrbench
