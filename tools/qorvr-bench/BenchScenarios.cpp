// The table of scenarios, their lengths and the progress lines.

#include "BenchScenarios.h"

#include <cstdarg>
#include <cstdio>

namespace qorvrbench {

// A quick run sets one round and short times; otherwise the defaults of BenchSettings stand.
BenchSettings SettingsFor(bool quick)
{
    BenchSettings settings;
    settings.quick = quick;
    if (quick) {
        settings.throughputSeconds = 0.25;
        settings.throughputRounds = 1;
        settings.latencySeconds = 0.3;
        settings.latencyRounds = 1;
        settings.pacingSeconds = 0.6;
        settings.fanoutSeconds = 0.5;
        settings.memorySeconds = 0.5;
    }
    return settings;
}

const std::vector<BenchScenario>& BenchScenarios()
{
    // Built at the first call and kept until exit, so references and the pointers from
    // FindScenario stay valid. Each row holds the name, the heading, a one-line description and
    // the function to run.
    static const std::vector<BenchScenario> scenarios = {
        {"throughput", "1. Unpaced throughput, one daemon (stop-and-wait, records/s)",
         "unpaced records/s to the host's pool and to a callback, beside raw ping-pong",
         RunThroughputScenario},
        {"latency", "2. Latency at 1000 records/s (send time to arrival, microseconds)",
         "daemon write to callback, main loop asleep and polling: p50/p90/p99/max, beside raw",
         RunLatencyScenario},
        {"pacing", "3. Pacing (achieved rate and interval jitter)",
         "achieved rate, its error and the p99 interval jitter at 90 Hz and 1000 Hz", RunPacingScenario},
        {"fanout", "4. Fan-out (host CPU per event, records/s)",
         "8 daemons into one host; one daemon read by 4 consumer threads", RunFanoutScenario},
        {"memory", "5. Memory and CPU over a long stream at 1000 Hz (host with one dispatcher)",
         "the host's resident size at the start and the end of a long stream, and its CPU",
         RunMemoryScenario},
        {"delayed_link", "6. A daemon on another machine behind a link of 5 ms +- 1 ms each way, beside loopback",
         "pacing at 90 Hz and 1000 Hz and the one-way time over a delayed link between network namespaces (root)",
         RunDelayedLinkScenario},
    };
    return scenarios;
}

// The name must match exactly, case included; an unknown one gives null, which the caller has to
// check.
const BenchScenario* FindScenario(const std::string& name)
{
    for (const BenchScenario& scenario : BenchScenarios()) {
        if (name == scenario.name)
            return &scenario;
    }
    return nullptr;
}

// An empty reason leaves an earlier one in place. Numbers already in the node are untouched,
// unlike with MarkUnavailable.
void SetStatus(BenchNode& node, const char* status, const std::string& reason)
{
    node.SetText("status", status);
    if (!reason.empty())
        node.SetText("reason", reason);
}

// Reserves the entry's place and label. A later SetNumber with the same key fills it without
// moving it; until then it reads "n/a" in the table and null in the JSON.
void SetPending(BenchNode& node, const std::string& key, const std::string& label)
{
    node.SetNull(key, label);
}

// Takes a printf format whose arguments must match it. Prefix and newline are added here: "%d
// rounds" with 3 prints "qorvr-bench: 3 rounds".
void Progress(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::fputs("qorvr-bench: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
}

} // namespace qorvrbench
