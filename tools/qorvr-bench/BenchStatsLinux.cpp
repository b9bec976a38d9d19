// The CPU clocks and the resident size on Linux: getrusage, /proc/self/statm.

#include "BenchStats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

namespace qorvrbench {

namespace {

double Microseconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

// RUSAGE_SELF sums over the threads of the process, RUSAGE_THREAD covers the caller alone. A
// failed read gives NaN, so it cannot pass for zero CPU time.
double CpuMicroseconds(int who)
{
    rusage usage{};
    if (getrusage(who, &usage) != 0)
        return std::numeric_limits<double>::quiet_NaN();
    return Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime);
}

} // namespace

double ProcessCpuMicroseconds()
{
    return CpuMicroseconds(RUSAGE_SELF);
}

double ThreadCpuMicroseconds()
{
    return CpuMicroseconds(RUSAGE_THREAD);
}

long long ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return -1;
    long long sizePages = 0;
    long long residentPages = 0;
    // The first two fields are the total and the resident size, both in pages: 2500 resident pages
    // of 4096 bytes make 10240000. The file is closed before the checks, so the failure return
    // leaks nothing.
    int read = std::fscanf(file, "%lld %lld", &sizePages, &residentPages);
    std::fclose(file);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (read != 2 || pageSize <= 0)
        return -1;
    return residentPages * pageSize;
}

} // namespace qorvrbench
