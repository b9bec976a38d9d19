#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "RawBaseline.h"

#include <algorithm>
#include <string>
#include <vector>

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

struct LinkLatency {
    bool ok = false;
    std::string error;
    std::vector<double> oneWayMicroseconds;
};

// A bench daemon paced at the rate stamps each record; the host's daemon
// connection hands it over, and the difference is taken there.
LinkLatency MeasureLink(int rateHz, double seconds)
{
    LinkLatency result;
    size_t wanted = static_cast<size_t>(std::max(1.0, rateHz * seconds));
    result.oneWayMicroseconds.reserve(wanted);
    bool warm = false;
    auto onRecord = [&](const LinkRecord& record) {
        if (record.integerCount != 2)
            return false;
        long long sent = static_cast<long long>(record.integers[0]) * 1000000 + record.integers[1];
        // The first record meets a cold connection, as in the raw run.
        if (warm)
            result.oneWayMicroseconds.push_back(static_cast<double>(record.arrivalMicroseconds - sent));
        warm = true;
        return result.oneWayMicroseconds.size() < wanted;
    };
    int limit = static_cast<int>(seconds * 2000) + 30000;
    if (!StreamFromBenchDaemon(kStampShape, static_cast<float>(rateHz), onRecord, limit, &result.error))
        return result;
    if (result.oneWayMicroseconds.size() < wanted) {
        result.error = "the records did not carry the send time";
        return result;
    }
    result.ok = true;
    return result;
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

    Progress("latency: daemon to the host's daemon connection at %d Hz", settings.latencyRateHz);
    LinkLatency link = MeasureLink(settings.latencyRateHz, settings.latencySeconds);
    BenchNode& linkColumn = node.Child("link", "daemon to connection");
    Distribution linkDistribution = Summarize(link.oneWayMicroseconds);
    SetDistribution(linkColumn, link.ok ? &linkDistribution : nullptr);
    if (link.ok && raw.ok)
        linkColumn.SetNumber("p50_above_raw_us", linkDistribution.p50 - rawDistribution.p50, "p50 above raw us", 1);
    else
        linkColumn.SetNull("p50_above_raw_us", "p50 above raw us");

    BenchNode& road = node.Child("callback", "daemon to callback");
    SetDistribution(road, nullptr);
    SetPending(road, "p50_above_raw_us", "p50 above raw us");

    if (!raw.ok)
        SetStatus(node, kStatusFailed, "raw one-way: " + raw.error);
    else if (!link.ok)
        SetStatus(node, kStatusFailed, "daemon connection: " + link.error);
    else
        SetStatus(node, kStatusPartial, kRoadPending);
}

} // namespace qorvrbench
