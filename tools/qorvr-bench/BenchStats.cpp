// Percentiles, distributions and the clock the bench reads (the CPU clocks and
// the resident size: BenchStatsLinux.cpp, BenchStatsWindows.cpp).

#include "BenchStats.h"

#include "QORUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorvrbench {

// The samples come by value because nth_element reorders them. For 40, 10, 30, 20 and p 50 the
// rank is 2, so index 1 of the sorted order gives 20; p 90 gives ceil(3.6) = 4, so 40.
double Percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return std::numeric_limits<double>::quiet_NaN();
    p = std::clamp(p, 0.0, 100.0);
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    // p 0 gives rank 0, which has no index below it; it is mapped to the smallest sample.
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
    // Three arrivals make two intervals, the fewest accepted here. The figures then stay zero and
    // ok stays false.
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
    // n arrivals bound n - 1 intervals: 451 arrivals over 5 s are 450 periods, so 90 Hz and not
    // 90.2.
    pacing.achievedHz = static_cast<double>(arrivals.size() - 1) / span;
    pacing.errorPercent = (pacing.achievedHz - targetHz) / targetHz * 100.0;
    pacing.jitterP99Microseconds = Percentile(jitter, 99);
    return pacing;
}

long long MonotonicMicroseconds()
{
    QORTimeValue now{};
    QORGetCurrentTime(&now);
    return static_cast<long long>(now.seconds) * 1000000 + now.subSeconds;
}

} // namespace qorvrbench
