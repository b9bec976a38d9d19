// The soak: four Counter streams at 1000 Hz for a long time, checked for loss.

#include "BenchScenarios.h"
#include "LongStream.h"

#include <string>

namespace qorvrbench {

namespace {

constexpr int kSoakDaemons = 4;
constexpr int kSoakRateHz = 1000;

// Used for the sum of the streams and for each single one, so both show the same three keys.
void SetSequence(BenchNode& column, const CounterSequence& sequence)
{
    column.SetNumber("events", static_cast<double>(sequence.events), "events");
    column.SetNumber("losses", static_cast<double>(sequence.losses), "lost");
    column.SetNumber("disorders", static_cast<double>(sequence.disorders), "repeated or out of order");
}

} // namespace

// Four qorvr-simdaemon programs at 1000 Hz into one host for a long time;
// every Counter sequence is checked for loss and disorder by its callback.
void RunSoak(double minutes, BenchNode& node)
{
    // The settings go into the node before the run, so that a failed soak still shows what was
    // asked of it.
    node.SetNumber("minutes", minutes, "minutes", 2);
    node.SetNumber("rate_hz", kSoakRateHz, "rate Hz per daemon");
    node.SetText("daemon", "qorvr-simdaemon --kinds counter");
    Progress("soak: %d daemons at %d Hz into the host for %.1f min", kSoakDaemons, kSoakRateHz, minutes);
    LongStreamPlan plan;
    plan.namePrefix = "qorvr-bench-soak";
    plan.daemons = kSoakDaemons;
    plan.rateHz = kSoakRateHz;
    // The plan takes seconds: 1.5 minutes become 90.
    plan.seconds = minutes * 60.0;
    plan.progressSeconds = 60.0;
    plan.progressLabel = "soak";
    LongStreamResult stream = RunLongStream(plan);

    BenchNode& host = node.Child("host", "host");
    // Returns before any figure is worked out: the events show as null, and the stream's own error
    // becomes the reason.
    if (!stream.ok) {
        host.SetNull("events", "events");
        SetStatus(node, kStatusFailed, stream.error);
        return;
    }
    node.SetNumber("streams_alive", stream.streamsAlive, "streams alive at the end");
    // Each stream has its own Counter sequence, so loss and disorder are judged per stream and
    // only the resulting counts are added up here.
    CounterSequence all;
    for (const CounterSequence& sequence : stream.streams) {
        all.events += sequence.events;
        all.losses += sequence.losses;
        all.disorders += sequence.disorders;
    }
    SetSequence(host, all);
    host.SetNumber("events_per_second", static_cast<double>(stream.events) / stream.seconds, "events/s", 1);
    SetResidentAndCpu(host, stream);
    // The keys count from 1: the stream at index 0 becomes daemon_1.
    for (size_t i = 0; i < stream.streams.size(); ++i) {
        std::string number = std::to_string(i + 1);
        SetSequence(node.Child("daemon_" + number, "daemon " + number), stream.streams[i]);
    }

    // Loss or disorder in a single stream fails the whole soak. It is tested before the streams
    // alive, so a run with both faults reports the loss, while streams_alive above still shows the
    // stopped stream.
    if (all.losses > 0 || all.disorders > 0)
        SetStatus(node, kStatusFailed, "Counter values were lost or came out of order");
    else if (stream.streamsAlive < kSoakDaemons)
        SetStatus(node, kStatusFailed, "a stream stopped delivering before the end");
    else
        SetStatus(node, kStatusMeasured);
}

} // namespace qorvrbench
