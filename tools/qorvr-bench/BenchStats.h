#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qorvrbench {

// The p-th percentile (0..100) by nearest rank: the smallest sample that at
// least p % of the samples do not exceed. NaN for no samples.
double Percentile(std::vector<double> samples, double p);

struct Distribution {
    size_t count = 0;
    double p50 = 0.0;
    double p90 = 0.0;
    double p99 = 0.0;
    double max = 0.0;
};

// Count, p50, p90, p99 and maximum of the samples (NaN figures for none).
Distribution Summarize(const std::vector<double>& samples);

// A paced stream's figures, from the arrival times of its records
// (microseconds): the rate over the whole span, and how far each interval
// strays from the period.
struct PacingFigures {
    bool ok = false;
    std::string error;
    long long records = 0;
    double achievedHz = 0.0;
    double errorPercent = 0.0;
    double jitterP99Microseconds = 0.0;
};

PacingFigures EvaluatePacing(const std::vector<long long>& arrivals, int targetHz);

// CPU time (user + system) in microseconds: of the whole process and of the
// calling thread. Linux: getrusage; Windows: GetProcessTimes, GetThreadTimes.
double ProcessCpuMicroseconds();
double ThreadCpuMicroseconds();

// The resident set size of this process in bytes, or -1 when it cannot be
// read. Linux: /proc/self/statm; Windows: the working set
// (GetProcessMemoryInfo).
long long ResidentBytes();

// The monotonic clock of QORGetCurrentTime, in microseconds.
long long MonotonicMicroseconds();

} // namespace qorvrbench
