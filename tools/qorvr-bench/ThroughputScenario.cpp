#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "RawBaseline.h"

namespace qorvrbench {

namespace {

const char* const kRoadPending =
    "the host's pool and callback figures need the device manager and the dispatcher, not built yet";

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

        SetPending(column, "pool_records_per_second", "host pool records/s");
        SetPending(column, "pool_ratio", "pool / raw");
        SetPending(column, "callback_records_per_second", "callback records/s");
        SetPending(column, "callback_ratio", "callback / raw");
    }
    if (!failure.empty())
        SetStatus(node, kStatusFailed, failure);
    else
        SetStatus(node, kStatusPartial, kRoadPending);
}

} // namespace qorvrbench
