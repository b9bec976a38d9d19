#include "BenchScenarios.h"
#include "BenchStats.h"
#include "RawBaseline.h"

namespace qorvrbench {

namespace {

const char* const kRoadPending =
    "the daemon-to-callback figures need the host's device manager and dispatcher, not built yet";

void SetDistribution(BenchNode& column, const Distribution* distribution)
{
    struct Figure {
        const char* key;
        const char* label;
        double Distribution::*member;
    };
    static const Figure figures[] = {
        {"p50_us", "p50 us", &Distribution::p50},
        {"p90_us", "p90 us", &Distribution::p90},
        {"p99_us", "p99 us", &Distribution::p99},
        {"max_us", "max us", &Distribution::max},
    };
    if (distribution)
        column.SetNumber("samples", static_cast<double>(distribution->count), "samples");
    else
        column.SetNull("samples", "samples");
    for (const Figure& figure : figures) {
        if (distribution)
            column.SetNumber(figure.key, distribution->*figure.member, figure.label, 1);
        else
            column.SetNull(figure.key, figure.label);
    }
}

} // namespace

void RunLatencyScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("rate_hz", settings.latencyRateHz, "rate Hz");
    node.SetNumber("seconds", settings.latencySeconds, "seconds", 2);
    node.SetText("record", kStampShape.label);

    Progress("latency: raw one-way at %d Hz", settings.latencyRateHz);
    RawOneWayResult raw = RunRawOneWay(settings.latencyRateHz, settings.latencySeconds);
    BenchNode& rawColumn = node.Child("raw_one_way", "raw one-way");
    Distribution rawDistribution = Summarize(raw.oneWayMicroseconds);
    SetDistribution(rawColumn, raw.ok ? &rawDistribution : nullptr);

    BenchNode& road = node.Child("callback", "daemon to callback");
    SetDistribution(road, nullptr);
    SetPending(road, "p50_above_raw_us", "p50 above raw us");

    if (!raw.ok)
        SetStatus(node, kStatusFailed, "raw one-way: " + raw.error);
    else
        SetStatus(node, kStatusPartial, kRoadPending);
}

} // namespace qorvrbench
