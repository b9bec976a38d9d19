// The delayed-link scenario: a daemon on another machine behind a link that
// delays every packet, beside the same stream on loopback in the same run.
// Here, what the report shows on every platform.

#include "DelayedLinkScenario.h"

#include "BenchRecords.h"

namespace qorvrbench {

namespace {

void SetAllPending(BenchNode& node)
{
    for (int rate : kRates) {
        std::string hz = std::to_string(rate);
        SetColumn(node.Child("loopback_" + hz, "loopback " + hz + " Hz"), nullptr);
        SetColumn(node.Child("delayed_" + hz, "delayed " + hz + " Hz"), nullptr);
        node.SetNull("added_p50_us_" + hz, "one-way p50 added by the link at " + hz + " Hz, us");
    }
    SetColumn(node.Child("delayed_1000_classic", "delayed 1000 Hz classic"), nullptr);
}

} // namespace

// The rows of every column, so that the JSON keys stay the same whatever ran.
void SetColumn(BenchNode& column, const StreamFigures* figures)
{
    bool measured = figures && figures->pacing.ok;
    Distribution oneWay = measured ? Summarize(figures->oneWayMicroseconds) : Distribution{};
    struct Row {
        const char* key;
        const char* label;
        double value;
        int decimals;
    };
    const Row rows[] = {
        {"records", "records", static_cast<double>(measured ? figures->pacing.records : 0), 0},
        {"achieved_hz", "achieved Hz", measured ? figures->pacing.achievedHz : 0.0, 2},
        {"error_percent", "error %", measured ? figures->pacing.errorPercent : 0.0, 3},
        {"jitter_p99_us", "interval jitter p99 us", measured ? figures->pacing.jitterP99Microseconds : 0.0, 0},
        {"p50_us", "one-way p50 us", oneWay.p50, 1},
        {"p90_us", "one-way p90 us", oneWay.p90, 1},
        {"p99_us", "one-way p99 us", oneWay.p99, 1},
        {"max_us", "one-way max us", oneWay.max, 1},
    };
    for (const Row& row : rows) {
        if (measured)
            column.SetNumber(row.key, row.value, row.label, row.decimals);
        else
            column.SetNull(row.key, row.label);
    }
}

void RunDelayedLinkScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds", settings.pacingSeconds, "seconds per stream", 2);
    node.SetNumber("delay_ms", kDelayMilliseconds, "link delay each way, ms");
    node.SetNumber("delay_jitter_ms", kDelayJitterMilliseconds, "link delay jitter, +- ms");
    node.SetText("record", kStampShape.label);
    SetAllPending(node);
    RunAcrossDelayedLink(settings, node);
}

} // namespace qorvrbench
