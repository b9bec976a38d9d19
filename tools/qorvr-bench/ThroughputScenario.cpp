#include "BenchScenarios.h"
#include "RawBaseline.h"

namespace qorvrbench {

namespace {

const char* const kRoadPending =
    "the host's pool and callback figures need the host's daemon connection and dispatcher, not built yet";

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
