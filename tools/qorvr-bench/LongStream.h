#pragma once

#include "BenchHost.h"
#include "BenchReport.h"

#include <string>
#include <vector>

namespace qorvrbench {

// A long stream into the host of this process: qorvr-simdaemon programs
// sending their Counter at a rate, each followed by a device callback of one
// on-idle dispatcher that checks the Counter sequence, the main loop served
// throughout. The host's resident size and CPU (this whole process: the
// daemons and the broker are other processes) are read over the span, which
// starts once every stream has delivered.
struct LongStreamResult {
    bool ok = false;
    std::string error;
    double seconds = 0.0;       // the measured span
    long long events = 0;       // events handed to the callbacks in the span
    std::vector<CounterSequence> streams; // one per daemon, over the whole run
    long long residentStartBytes = 0;
    long long residentEndBytes = 0;
    long long residentMaxBytes = 0; // the highest of the samples taken once a second
    double cpuMicroseconds = 0.0;   // the process's CPU over the span
    int streamsAlive = 0;           // streams that delivered in the span's last second

    long long Losses() const;
    long long Disorders() const;
};

struct LongStreamPlan {
    std::string namePrefix;
    int daemons = 1;
    int rateHz = 1000;
    double seconds = 60.0;
    // Writes a progress line this often (0: never).
    double progressSeconds = 0.0;
    const char* progressLabel = "stream";
};

LongStreamResult RunLongStream(const LongStreamPlan& plan);

// The host's resident sizes (KiB) and its CPU share over the span.
void SetResidentAndCpu(BenchNode& host, const LongStreamResult& stream);

} // namespace qorvrbench
