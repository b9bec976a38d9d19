// The CPU clocks and the resident size on Windows: GetProcessTimes,
// GetThreadTimes, and the working set of GetProcessMemoryInfo.

#include "BenchStats.h"

#include <windows.h>

#include <psapi.h>

#include <limits>

namespace qorvrbench {

namespace {

// A FILETIME of CPU time counts 100 ns.
double Microseconds(const FILETIME& time)
{
    ULARGE_INTEGER ticks{};
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return static_cast<double>(ticks.QuadPart) / 10.0;
}

double UserAndKernel(BOOL got, const FILETIME& kernel, const FILETIME& user)
{
    if (!got)
        return std::numeric_limits<double>::quiet_NaN();
    return Microseconds(user) + Microseconds(kernel);
}

} // namespace

double ProcessCpuMicroseconds()
{
    FILETIME created, exited, kernel, user;
    return UserAndKernel(::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user), kernel, user);
}

double ThreadCpuMicroseconds()
{
    FILETIME created, exited, kernel, user;
    return UserAndKernel(::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user), kernel, user);
}

long long ResidentBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long long>(counters.WorkingSetSize);
}

} // namespace qorvrbench
