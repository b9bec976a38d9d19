// The throughput scenario: unpaced records/s to the pool and to a callback.

#include "BenchDaemon.h"
#include "BenchHost.h"
#include "QORDaemonConnection.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "QORTimeValue.h"
#include "QORUtilities.h"
#include "QORVRDeviceEvent.h"
#include "QORVREventIterator.h"
#include "QORVRNotification.h"
#include "RawBaseline.h"
#include "RecordSpan.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qorvrbench {

namespace {

struct LinkThroughput {
    bool ok = false;
    std::string error;
    double recordsPerSecond = 0.0;
    double hostCpuMicrosecondsPerRecord = 0.0;
};

// Records/s through the host's daemon connection, read by its thread, from a
// bench daemon that sends back to back, classic or pipelined; measured as
// the raw ping-pong is, from the first record on.
LinkThroughput MeasureLinkRoad(const RecordShape& shape, double seconds, bool pipelined)
{
    PipeliningScope pipelining(pipelined);
    LinkThroughput result;
    RecordSpan span(seconds);
    auto onRecord = [&](const LinkRecord& record) { return span.Count(record.arrivalMicroseconds); };
    int limit = static_cast<int>(seconds * 1000) + 30000;
    if (!StreamFromBenchDaemon(shape, 0.0f, onRecord, limit, &result.error))
        return result;
    result.ok = span.Rate(&result.recordsPerSecond, &result.hostCpuMicrosecondsPerRecord, &result.error);
    return result;
}

long long StampMicroseconds(const QORVRDeviceEvent* event)
{
    QORTimeValue stamp = event->GetTimestamp();
    return static_cast<long long>(stamp.seconds) * 1000000 + stamp.subSeconds;
}

LinkThroughput MeasureLink(const RecordShape& shape, double seconds)
{
    return MeasureLinkRoad(shape, seconds, false);
}

LinkThroughput MeasurePipelinedLink(const RecordShape& shape, double seconds)
{
    return MeasureLinkRoad(shape, seconds, true);
}

enum class HostRoad { Pool, Callback };

// A bench daemon on a thread of the bench, sending back to back, and the
// host in the bench process: its device manager, the daemon's one kind
// subscribed, and either
// - Pool: an event iterator on this thread that synchronizes every
//   millisecond and counts the events that entered the pool; their own time
//   stamps (given as they enter the pool) bound the span, so the polling
//   period does not enter the figure;
// - Callback: an on-idle dispatcher whose device callback counts the events
//   it is handed, the main loop served meanwhile; the span runs from the
//   first call to the last.
// Records/s from the first record on, as for the raw ping-pong.
// Classic roads ask for no pipeline; a pipelined callback is read on the
// main loop (the default reading for it), a pipelined pool by a thread.
LinkThroughput MeasureHost(const RecordShape& shape, HostRoad road, double seconds, bool pipelined)
{
    PipeliningScope pipelining(pipelined);
    LinkThroughput result;
    if (RunBrokerPort(&result.error) <= 0)
        return result;
    static int serial = 0;
    std::string name = std::string("qorvr-bench-host-") + shape.key + "-" + std::to_string(++serial);
    BenchDaemon daemon(shape, name, 0.0f);
    if (!daemon.StartAndWaitUntilListed(kBenchStartMilliseconds, &result.error))
        return result;

    BenchHost bench;
    QORListValQORVRDeviceEvent kinds = bench.BenchKindOf(name, &result.error);
    if (kinds.Size() != 1)
        return result;
    long long span = static_cast<long long>(seconds * 1e6);
    int limit = static_cast<int>(seconds * 1000) + 30000;
    long long first = -1;
    long long last = 0;
    long long counted = 0;
    bool done = false;

    if (road == HostRoad::Pool) {
        // Polled here without turning the loop.
        ReadingScope threads(QORDaemonConnection::ThreadReading);
        QORVREventIterator iterator(kinds);
        if (!iterator.GetClientIterator()) {
            result.error = "the device manager refused the event iterator";
            return result;
        }
        long long seen = 0;
        long long deadline = QORGetCurrentMilliseconds() + limit;
        while (!done && QORGetCurrentMilliseconds() < deadline) {
            iterator.Synchronize();
            for (QORVRDeviceEvent* event = iterator.Current(); event; event = iterator.Older()) {
                long long stamp = StampMicroseconds(event);
                first = first < 0 ? stamp : std::min(first, stamp);
                last = std::max(last, stamp);
                ++seen;
            }
            // The first record starts the span, as for the raw ping-pong.
            counted = seen - 1;
            done = seen > 0 && last - first >= span;
            if (!done)
                QORSleep(1);
        }
    } else {
        std::string error;
        bool added = bench.AddCallback(
            kinds,
            [&](QORVRNotification& events) {
                long long now = MonotonicMicroseconds();
                long long count = 0;
                for (QORVRDeviceEvent* event = events.Newest(); event; event = events.Older())
                    ++count;
                if (first < 0) {
                    first = now;
                    return;
                }
                counted += count;
                last = now;
                done = done || last - first >= span;
            },
            &error);
        if (!added) {
            result.error = error;
            return result;
        }
        bench.ServeUntil([&] { return done; }, limit);
    }
    bench.Close();
    if (!done) {
        result.error = "the events did not come within the time";
        return result;
    }
    if (counted <= 0 || last <= first) {
        result.error = "no record was measured";
        return result;
    }
    result.ok = true;
    result.recordsPerSecond = static_cast<double>(counted) / (static_cast<double>(last - first) / 1e6);
    return result;
}

// One road of the scenario and how its figures are named.
struct Road {
    const char* name;      // for the progress lines
    const char* rateKey;
    const char* rateLabel;
    const char* cpuKey;    // null: no CPU figure
    const char* cpuLabel;
    const char* ratioKey;  // null for the baseline itself
    const char* ratioLabel;
    LinkThroughput (*measure)(const RecordShape& shape, double seconds);
    // The ratio's baseline: the raw one-way stream, else the raw ping-pong.
    bool againstOneWay = false;
};

LinkThroughput FromRaw(const RawPingPongResult& raw)
{
    LinkThroughput result;
    result.ok = raw.ok;
    result.error = raw.error;
    result.recordsPerSecond = raw.recordsPerSecond;
    result.hostCpuMicrosecondsPerRecord = raw.hostCpuMicrosecondsPerRecord;
    return result;
}

LinkThroughput MeasureRaw(const RecordShape& shape, double seconds)
{
    return FromRaw(RunRawPingPong(shape, seconds));
}

LinkThroughput MeasureRawOneWay(const RecordShape& shape, double seconds)
{
    return FromRaw(RunRawOneWayStream(shape, seconds));
}

LinkThroughput MeasurePool(const RecordShape& shape, double seconds)
{
    return MeasureHost(shape, HostRoad::Pool, seconds, false);
}

LinkThroughput MeasureCallback(const RecordShape& shape, double seconds)
{
    return MeasureHost(shape, HostRoad::Callback, seconds, false);
}

LinkThroughput MeasurePipelinedPool(const RecordShape& shape, double seconds)
{
    return MeasureHost(shape, HostRoad::Pool, seconds, true);
}

LinkThroughput MeasurePipelinedCallback(const RecordShape& shape, double seconds)
{
    return MeasureHost(shape, HostRoad::Callback, seconds, true);
}

// The baseline first: each round runs every road once, back to back, so that
// a road and the raw run of its round meet the same load of the machine.
const Road kRoads[] = {
    {"raw ping-pong", "raw_records_per_second", "raw ping-pong records/s", "raw_host_cpu_us_per_record",
     "raw host CPU us/record", nullptr, nullptr, MeasureRaw},
    // The ceiling of a pipelined stream, beside the stop-and-wait one.
    {"raw one-way stream", "raw_one_way_records_per_second", "raw one-way records/s",
     "raw_one_way_host_cpu_us_per_record", "raw one-way CPU us/record", "raw_one_way_ratio", "one-way / ping-pong",
     MeasureRawOneWay},
    {"daemon to the host's daemon connection", "link_records_per_second", "daemon connection records/s",
     "link_host_cpu_us_per_record", "connection CPU us/record", "link_ratio", "connection / raw", MeasureLink},
    {"daemon to the host's pool", "pool_records_per_second", "host pool records/s", nullptr, nullptr, "pool_ratio",
     "pool / raw", MeasurePool},
    {"daemon to an application callback", "callback_records_per_second", "callback records/s", nullptr, nullptr,
     "callback_ratio", "callback / raw", MeasureCallback},
    // Pipelined, against the raw one-way stream.
    {"pipelined, daemon to the host's daemon connection", "pipelined_link_records_per_second",
     "pipelined connection records/s", "pipelined_link_host_cpu_us_per_record", "pipelined conn. CPU us/record",
     "pipelined_link_ratio", "pipelined conn. / one-way", MeasurePipelinedLink, true},
    {"pipelined, daemon to the host's pool", "pipelined_pool_records_per_second", "pipelined pool records/s",
     nullptr, nullptr, "pipelined_pool_ratio", "pipelined pool / one-way", MeasurePipelinedPool, true},
    {"pipelined, daemon to an application callback", "pipelined_callback_records_per_second",
     "pipelined callback records/s", nullptr, nullptr, "pipelined_callback_ratio", "pipelined callb. / one-way",
     MeasurePipelinedCallback, true},
};
constexpr size_t kRoadCount = sizeof kRoads / sizeof kRoads[0];

double Median(std::vector<double> values)
{
    return Percentile(std::move(values), 50);
}

} // namespace

// For each record size, rounds of all the roads, the raw ping-pong first in
// each; the figures are the medians over the rounds, and each ratio the
// median of the ratios of a road to the raw run of its own round, so that
// the load of a shared machine, which changes from second to second, weighs
// on both sides alike.
void RunThroughputScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds_per_run", settings.throughputSeconds, "seconds per run", 2);
    node.SetNumber("rounds", settings.throughputRounds, "rounds (medians shown)");
    std::string failure;
    for (const RecordShape& shape : kThroughputShapes) {
        BenchNode& column = node.Child(shape.key, shape.label);
        column.SetNumber("record_bytes", static_cast<double>(RecordBytes(shape)), "record bytes");
        column.SetNumber("answer_bytes", static_cast<double>(kAnswerBytes), "answer bytes");

        std::vector<double> rates[kRoadCount];
        std::vector<double> cpus[kRoadCount];
        std::vector<double> ratios[kRoadCount];
        for (int round = 1; round <= settings.throughputRounds; ++round) {
            double rawRate = 0.0;
            double oneWayRate = 0.0;
            for (size_t r = 0; r < kRoadCount; ++r) {
                const Road& road = kRoads[r];
                Progress("throughput: %s, %s (round %d of %d)", road.name, shape.label, round,
                         settings.throughputRounds);
                LinkThroughput run = road.measure(shape, settings.throughputSeconds);
                if (!run.ok) {
                    failure = std::string(road.name) + " of " + shape.label + ": " + run.error;
                    continue;
                }
                rates[r].push_back(run.recordsPerSecond);
                cpus[r].push_back(run.hostCpuMicrosecondsPerRecord);
                const double baseline = road.againstOneWay ? oneWayRate : rawRate;
                if (!road.ratioKey)
                    rawRate = run.recordsPerSecond;
                else if (baseline > 0.0)
                    ratios[r].push_back(run.recordsPerSecond / baseline);
                if (road.measure == MeasureRawOneWay)
                    oneWayRate = run.recordsPerSecond;
            }
        }
        for (size_t r = 0; r < kRoadCount; ++r) {
            const Road& road = kRoads[r];
            // A road with a failed round shows nothing: the bench fails.
            bool whole = static_cast<int>(rates[r].size()) == settings.throughputRounds;
            if (whole)
                column.SetNumber(road.rateKey, Median(rates[r]), road.rateLabel);
            else
                column.SetNull(road.rateKey, road.rateLabel);
            if (road.cpuKey) {
                if (whole)
                    column.SetNumber(road.cpuKey, Median(cpus[r]), road.cpuLabel, 2);
                else
                    column.SetNull(road.cpuKey, road.cpuLabel);
            }
            if (road.ratioKey) {
                if (whole && static_cast<int>(ratios[r].size()) == settings.throughputRounds)
                    column.SetNumber(road.ratioKey, Median(ratios[r]), road.ratioLabel, 3);
                else
                    column.SetNull(road.ratioKey, road.ratioLabel);
            }
        }
    }
    if (!failure.empty())
        SetStatus(node, kStatusFailed, failure);
    else
        SetStatus(node, kStatusMeasured);
}

} // namespace qorvrbench
