#include "BenchScenarios.h"

namespace qorvrbench {

// The scenarios below need the host's main road (device manager, dispatcher,
// event iterators). Until it exists they give their figures as null, with
// the reason, so that the JSON keeps the same keys from run to run.

void RunFanoutScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds", settings.fanoutSeconds, "seconds", 2);
    struct Variant {
        const char* key;
        const char* label;
        int daemons;
        int consumers;
    };
    static const Variant variants[] = {
        {"daemons_8", "8 daemons, 1 host", 8, 1},
        {"consumers_4", "1 daemon, 4 consumers", 1, 4},
    };
    for (const Variant& variant : variants) {
        BenchNode& column = node.Child(variant.key, variant.label);
        column.SetNumber("daemons", variant.daemons, "daemons");
        column.SetNumber("consumer_threads", variant.consumers, "consumer threads");
        SetPending(column, "records_per_second", "records/s");
        SetPending(column, "host_cpu_us_per_event", "host CPU us/event");
    }
    SetStatus(node, kStatusNotAvailable,
              "needs the host's device manager, dispatcher and event iterators, not built yet");
}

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
