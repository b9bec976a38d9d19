// Percentiles, distributions and the CPU clocks the bench reads.

#include "BenchStats.h"

#include "QORUtilities.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qorvrbench {

namespace {

double Microseconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

double CpuMicroseconds(int who)
{
    rusage usage{};
    if (getrusage(who, &usage) != 0)
        return std::numeric_limits<double>::quiet_NaN();
    return Microseconds(usage.ru_utime) + Microseconds(usage.ru_stime);
}

} // namespace

double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return std::numeric_limits<double>::quiet_NaN();
    p = std::clamp(p, 0.0, 100.0);
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    size_t index = rank == 0 ? 0 : rank - 1;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

Distribution Summarize(const std::vector<double>& samples)
{
    Distribution summary;
    summary.count = samples.size();
    summary.p50 = Percentile(samples, 50);
    summary.p90 = Percentile(samples, 90);
    summary.p99 = Percentile(samples, 99);
    summary.max = Percentile(samples, 100);
    return summary;
}

PacingFigures EvaluatePacing(const std::vector<long long>& arrivals, int targetHz)
{
    PacingFigures pacing;
    if (arrivals.size() < 3) {
        pacing.error = "too few records arrived";
        return pacing;
    }
    double span = static_cast<double>(arrivals.back() - arrivals.front()) / 1e6;
    double period = 1e6 / targetHz;
    std::vector<double> jitter;
    jitter.reserve(arrivals.size() - 1);
    for (size_t i = 1; i < arrivals.size(); ++i)
        jitter.push_back(std::fabs(static_cast<double>(arrivals[i] - arrivals[i - 1]) - period));
    pacing.ok = true;
    pacing.records = static_cast<long long>(arrivals.size());
    pacing.achievedHz = static_cast<double>(arrivals.size() - 1) / span;
    pacing.errorPercent = (pacing.achievedHz - targetHz) / targetHz * 100.0;
    pacing.jitterP99Microseconds = Percentile(jitter, 99);
    return pacing;
}

double ProcessCpuMicroseconds()
{
    return CpuMicroseconds(RUSAGE_SELF);
}

double ThreadCpuMicroseconds()
{
    return CpuMicroseconds(RUSAGE_THREAD);
}

double ChildrenCpuMicroseconds()
{
    return CpuMicroseconds(RUSAGE_CHILDREN);
}

long long ResidentBytes()
{
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return -1;
    long long sizePages = 0;
    long long residentPages = 0;
    int read = std::fscanf(file, "%lld %lld", &sizePages, &residentPages);
    std::fclose(file);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (read != 2 || pageSize <= 0)
        return -1;
    return residentPages * pageSize;
}

long long MonotonicMicroseconds()
{
    QORTimeValue now{};
    QORGetCurrentTime(&now);
    return static_cast<long long>(now.seconds) * 1000000 + now.subSeconds;
}

} // namespace qorvrbench
