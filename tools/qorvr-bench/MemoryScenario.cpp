// The memory scenario: resident size and CPU over a long stream at 1000 Hz.

#include "BenchScenarios.h"
#include "LongStream.h"
#include "RawBaseline.h"

#include <algorithm>

#include <string>

namespace qorvrbench {

namespace {

} // namespace

// One qorvr-simdaemon at the rate into the host of this process with one
// dispatcher dispatching: the host's resident size at the start and the end
// of the stream, and its CPU, which at 1000 Hz is the "one daemon, one
// dispatcher" CPU figure.
void RunMemoryScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("rate_hz", settings.memoryRateHz, "rate Hz");
    node.SetNumber("seconds", settings.memorySeconds, "seconds", 2);
    node.SetText("daemon", "qorvr-simdaemon --kinds counter");
    // The floor of the CPU figure on this machine, run just before: a plain
    // socket reader at the same rate (at most 10 s of it).
    double rawSeconds = std::min(settings.memorySeconds, 10.0);
    Progress("memory: raw one-way reader at %d Hz for %.1f s", settings.memoryRateHz, rawSeconds);
    RawOneWayResult raw = RunRawOneWay(settings.memoryRateHz, rawSeconds);
    BenchNode& rawColumn = node.Child("raw", "raw socket reader");
    if (raw.ok)
        rawColumn.SetNumber("host_cpu_percent", raw.hostCpuPercent, "host CPU % of one core", 2);
    else
        rawColumn.SetNull("host_cpu_percent", "host CPU % of one core");
    BenchNode& host = node.Child("host", "host, 1 dispatcher");

    Progress("memory: qorvr-simdaemon at %d Hz into the host for %.1f s", settings.memoryRateHz,
             settings.memorySeconds);
    LongStreamPlan plan;
    plan.namePrefix = "qorvr-bench-memory";
    plan.rateHz = settings.memoryRateHz;
    plan.seconds = settings.memorySeconds;
    LongStreamResult stream = RunLongStream(plan);
    if (!stream.ok) {
        static const char* const keys[][2] = {
            {"events", "events"},
            {"losses", "lost events"},
            {"resident_start_kib", "resident at start KiB"},
            {"resident_end_kib", "resident at end KiB"},
            {"resident_growth_kib", "growth KiB"},
            {"resident_max_kib", "resident max KiB"},
            {"host_cpu_percent", "host CPU % of one core"},
            {"host_cpu_us_per_event", "host CPU us/event"},
        };
        for (const auto& key : keys)
            host.SetNull(key[0], key[1]);
        SetStatus(node, kStatusFailed, stream.error);
        return;
    }

    host.SetNumber("events", static_cast<double>(stream.events), "events");
    host.SetNumber("losses", static_cast<double>(stream.Losses() + stream.Disorders()), "lost or disordered");
    SetResidentAndCpu(host, stream);
    host.SetNumber("host_cpu_us_per_event", stream.cpuMicroseconds / static_cast<double>(stream.events),
                   "host CPU us/event", 2);
    if (raw.ok)
        SetStatus(node, kStatusMeasured);
    else
        SetStatus(node, kStatusFailed, "raw one-way: " + raw.error);
}

} // namespace qorvrbench
