#include "BenchScenarios.h"

namespace qorvrbench {

// The scenario below needs the host's main road (device manager and
// dispatcher). Until it exists it gives its figures as null, with the reason,
// so that the JSON keeps the same keys from run to run.

void RunMemoryScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("rate_hz", settings.memoryRateHz, "rate Hz");
    node.SetNumber("seconds", settings.memorySeconds, "seconds", 2);
    BenchNode& host = node.Child("host", "host");
    SetPending(host, "events", "events");
    SetPending(host, "resident_start_kib", "resident at start KiB");
    SetPending(host, "resident_end_kib", "resident at end KiB");
    SetPending(host, "resident_growth_kib", "growth KiB");
    SetStatus(node, kStatusNotAvailable, "needs the host's device manager and a dispatcher, not built yet");
}

} // namespace qorvrbench
