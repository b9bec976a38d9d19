#include "BenchDaemon.h"
#include "BenchHost.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "QORTimeValue.h"
#include "QORUtilities.h"
#include "QORVRDeviceEvent.h"
#include "QORVREventIterator.h"
#include "QORVRNotification.h"
#include "RawBaseline.h"

#include <algorithm>
#include <string>

namespace qorvrbench {

namespace {

struct LinkThroughput {
    bool ok = false;
    std::string error;
    double recordsPerSecond = 0.0;
    double hostCpuMicrosecondsPerRecord = 0.0;
};

// Records/s through the host's daemon connection, from a bench daemon that
// sends back to back; measured as the raw ping-pong is, from the first
// record on.
LinkThroughput MeasureLink(const RecordShape& shape, double seconds)
{
    LinkThroughput result;
    long long span = static_cast<long long>(seconds * 1e6);
    bool started = false;
    long long first = 0;
    long long last = 0;
    long long counted = 0;
    double cpuAtFirst = 0.0;
    double cpuAtLast = 0.0;
    auto onRecord = [&](const LinkRecord& record) {
        if (!started) {
            started = true;
            first = record.arrivalMicroseconds;
            cpuAtFirst = ThreadCpuMicroseconds();
            return true;
        }
        ++counted;
        last = record.arrivalMicroseconds;
        if (last - first < span)
            return true;
        cpuAtLast = ThreadCpuMicroseconds();
        return false;
    };
    int limit = static_cast<int>(seconds * 1000) + 30000;
    if (!StreamFromBenchDaemon(shape, 0.0f, onRecord, limit, &result.error))
        return result;
    if (counted <= 0 || last <= first) {
        result.error = "no record was measured";
        return result;
    }
    double elapsed = static_cast<double>(last - first) / 1e6;
    result.ok = true;
    result.recordsPerSecond = static_cast<double>(counted) / elapsed;
    result.hostCpuMicrosecondsPerRecord = (cpuAtLast - cpuAtFirst) / static_cast<double>(counted);
    return result;
}

long long StampMicroseconds(const QORVRDeviceEvent* event)
{
    QORTimeValue stamp = event->GetTimestamp();
    return static_cast<long long>(stamp.seconds) * 1000000 + stamp.subSeconds;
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
LinkThroughput MeasureHost(const RecordShape& shape, HostRoad road, double seconds)
{
    LinkThroughput result;
    if (RunBrokerPort(&result.error) <= 0)
        return result;
    static int serial = 0;
    std::string name = std::string("qorvr-bench-host-") + shape.key + "-" + std::to_string(++serial);
    BenchDaemon daemon(shape, name, 0.0f);
    std::string host;
    int port = -1;
    if (daemon.StartAndWaitForPort(kBenchStartMilliseconds, &result.error) <= 0)
        return result;
    if (!WaitForListedDaemon(name, kBenchStartMilliseconds, &host, &port)) {
        result.error = "the broker did not list the bench daemon";
        return result;
    }

    BenchHost bench;
    if (!bench.Ready(&result.error))
        return result;
    QORListValQORVRDeviceEvent kinds = bench.KindOf(name, "Bench");
    if (kinds.Size() != 1) {
        result.error = "the device manager did not learn the bench daemon's kind";
        return result;
    }
    long long span = static_cast<long long>(seconds * 1e6);
    int limit = static_cast<int>(seconds * 1000) + 30000;
    long long first = -1;
    long long last = 0;
    long long counted = 0;
    bool done = false;

    if (road == HostRoad::Pool) {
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

void SetHostRoad(BenchNode& column, const LinkThroughput& road, double rawRate, const char* key, const char* label,
                 const char* ratioKey, const char* ratioLabel)
{
    if (road.ok) {
        column.SetNumber(key, road.recordsPerSecond, label);
        if (rawRate > 0.0)
            column.SetNumber(ratioKey, road.recordsPerSecond / rawRate, ratioLabel, 3);
        else
            column.SetNull(ratioKey, ratioLabel);
    } else {
        column.SetNull(key, label);
        column.SetNull(ratioKey, ratioLabel);
    }
}

} // namespace

// For each record size, the raw ping-pong and the road run back to back, so
// that both meet the same load of the machine.
void RunThroughputScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds_per_run", settings.throughputSeconds, "seconds per run", 2);
    std::string failure;
    for (const RecordShape& shape : kThroughputShapes) {
        BenchNode& column = node.Child(shape.key, shape.label);
        column.SetNumber("record_bytes", static_cast<double>(RecordBytes(shape)), "record bytes");
        column.SetNumber("answer_bytes", static_cast<double>(kAnswerBytes), "answer bytes");

        Progress("throughput: raw ping-pong, %s", shape.label);
        RawPingPongResult raw = RunRawPingPong(shape, settings.throughputSeconds);
        if (raw.ok) {
            column.SetNumber("raw_records_per_second", raw.recordsPerSecond, "raw ping-pong records/s");
            column.SetNumber("raw_host_cpu_us_per_record", raw.hostCpuMicrosecondsPerRecord,
                             "raw host CPU us/record", 2);
        } else {
            column.SetNull("raw_records_per_second", "raw ping-pong records/s");
            column.SetNull("raw_host_cpu_us_per_record", "raw host CPU us/record");
            failure = std::string("raw ping-pong of ") + shape.label + ": " + raw.error;
        }

        Progress("throughput: daemon to the host's daemon connection, %s", shape.label);
        LinkThroughput link = MeasureLink(shape, settings.throughputSeconds);
        if (link.ok) {
            column.SetNumber("link_records_per_second", link.recordsPerSecond, "daemon connection records/s");
            column.SetNumber("link_host_cpu_us_per_record", link.hostCpuMicrosecondsPerRecord,
                             "connection CPU us/record", 2);
            if (raw.ok)
                column.SetNumber("link_ratio", link.recordsPerSecond / raw.recordsPerSecond, "connection / raw", 3);
            else
                column.SetNull("link_ratio", "connection / raw");
        } else {
            column.SetNull("link_records_per_second", "daemon connection records/s");
            column.SetNull("link_host_cpu_us_per_record", "connection CPU us/record");
            column.SetNull("link_ratio", "connection / raw");
            failure = std::string("daemon connection of ") + shape.label + ": " + link.error;
        }

        double rawRate = raw.ok ? raw.recordsPerSecond : 0.0;
        Progress("throughput: daemon to the host's pool, %s", shape.label);
        LinkThroughput pool = MeasureHost(shape, HostRoad::Pool, settings.throughputSeconds);
        SetHostRoad(column, pool, rawRate, "pool_records_per_second", "host pool records/s", "pool_ratio",
                    "pool / raw");
        if (!pool.ok)
            failure = std::string("host pool of ") + shape.label + ": " + pool.error;

        Progress("throughput: daemon to an application callback, %s", shape.label);
        LinkThroughput callback = MeasureHost(shape, HostRoad::Callback, settings.throughputSeconds);
        SetHostRoad(column, callback, rawRate, "callback_records_per_second", "callback records/s",
                    "callback_ratio", "callback / raw");
        if (!callback.ok)
            failure = std::string("callback of ") + shape.label + ": " + callback.error;
    }
    if (!failure.empty())
        SetStatus(node, kStatusFailed, failure);
    else
        SetStatus(node, kStatusMeasured);
}

} // namespace qorvrbench
