// A long stream of qorvr-simdaemon Counters into this host, every sequence checked.

#include "LongStream.h"

#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "QORVRNotification.h"

#include <algorithm>

namespace qorvrbench {

namespace {

// One length serves two uses: the spacing of the resident size samples, and how recent a stream's
// last call must be at the stop for it to count as alive.
constexpr long long kSampleMicroseconds = 1000000;

} // namespace

// Covers the streams from their first event, so it can include losses from before the measured
// span, unlike the events figure.
long long LongStreamResult::Losses() const
{
    long long sum = 0;
    for (const CounterSequence& stream : streams)
        sum += stream.losses;
    return sum;
}

long long LongStreamResult::Disorders() const
{
    long long sum = 0;
    for (const CounterSequence& stream : streams)
        sum += stream.disorders;
    return sum;
}

// The ok flag is set only on the last step, so each early return leaves it false. A plan with zero
// daemons passes the start-up wait at once, serves the whole span and then fails because no event
// was counted.
LongStreamResult RunLongStream(const LongStreamPlan& plan)
{
    LongStreamResult result;
    SimDaemonGroup daemons;
    if (!daemons.Start(NumberedNames(plan.namePrefix, plan.daemons), plan.rateHz, &result.error))
        return result;
    BenchHost bench;
    if (!bench.Ready(&result.error))
        return result;
    result.streams.resize(static_cast<size_t>(plan.daemons));
    std::vector<long long> lastArrival(static_cast<size_t>(plan.daemons), 0);
    std::vector<int> values;
    for (int i = 0; i < plan.daemons; ++i) {
        QORListValQORVRDeviceEvent kinds = bench.KindOf(daemons.Names()[i], "Counter");
        if (kinds.Size() != 1) {
            result.error = "the device manager did not learn " + daemons.Names()[i] + "'s Counter";
            return result;
        }
        // The index is captured by value because the loop variable is gone when events arrive; the
        // vectors are captured by reference and shared with the code below.
        auto check = [&result, &lastArrival, &values, i](QORVRNotification& events) {
            // A notification is walked from its newest event, while the sequence check needs the
            // order of sending.
            OldestFirstValues(events, &values);
            for (int value : values)
                result.streams[i].See(value);
            lastArrival[i] = MonotonicMicroseconds();
        };
        if (!bench.AddCallback(kinds, check, &result.error))
            return result;
    }
    auto total = [&] {
        long long sum = 0;
        for (const CounterSequence& stream : result.streams)
            sum += stream.events;
        return sum;
    };
    // Waiting for a first event from each stream keeps connection start-up out of the span.
    bool running = bench.ServeUntil(
        [&] {
            return std::all_of(result.streams.begin(), result.streams.end(),
                               [](const CounterSequence& s) { return s.events > 0; });
        },
        kBenchStartMilliseconds);
    if (!running) {
        result.error = "not every daemon's events reached the host";
        return result;
    }

    // The stream counters run on from the start-up phase, so the span's events are the difference
    // from this baseline.
    long long firstEvents = total();
    long long start = MonotonicMicroseconds();
    double firstCpu = ProcessCpuMicroseconds();
    result.residentStartBytes = ResidentBytes();
    result.residentMaxBytes = result.residentStartBytes;
    long long end = start + static_cast<long long>(plan.seconds * 1e6);
    long long nextSample = start + kSampleMicroseconds;
    long long progressEvery = static_cast<long long>(plan.progressSeconds * 1e6);
    long long nextProgress = progressEvery > 0 ? start + progressEvery : -1;
    bench.ServeUntil(
        [&] {
            long long now = MonotonicMicroseconds();
            // The due time moves by one step from its old value, not from now: if the sample due
            // at 1 s is taken at 3.5 s, the next two passes sample as well, until the due time is
            // 4 s.
            if (now >= nextSample) {
                result.residentMaxBytes = std::max(result.residentMaxBytes, ResidentBytes());
                nextSample += kSampleMicroseconds;
            }
            if (nextProgress > 0 && now >= nextProgress && now < end) {
                Progress("%s: %.1f of %.1f min, %lld events, %lld lost, %lld out of order, resident %lld KiB",
                         plan.progressLabel, static_cast<double>(now - start) / 60e6, plan.seconds / 60.0,
                         total() - firstEvents, result.Losses(), result.Disorders(), ResidentBytes() / 1024);
                nextProgress += progressEvery;
            }
            // The clock ends the span; the limit below lies 30 s later, 90000 ms for a 60 s plan.
            return now >= end;
        },
        static_cast<int>(plan.seconds * 1000) + 30000);
    // The closing figures are read before the host and the daemons are shut down, so that teardown
    // does not count.
    long long stop = MonotonicMicroseconds();
    result.cpuMicroseconds = ProcessCpuMicroseconds() - firstCpu;
    result.residentEndBytes = ResidentBytes();
    result.residentMaxBytes = std::max(result.residentMaxBytes, result.residentEndBytes);
    result.events = total() - firstEvents;
    result.seconds = static_cast<double>(stop - start) / 1e6;
    // With the stop at 60 s, a last call at 59.2 s counts as alive and one at 58.9 s does not.
    for (long long arrival : lastArrival)
        result.streamsAlive += arrival >= stop - kSampleMicroseconds ? 1 : 0;
    bench.Close();
    daemons.Stop();
    if (result.events <= 0 || result.seconds <= 0.0) {
        result.error = "no event was measured";
        return result;
    }
    result.ok = true;
    return result;
}

namespace {

double Kibibytes(long long bytes)
{
    return static_cast<double>(bytes) / 1024.0;
}

} // namespace

void SetResidentAndCpu(BenchNode& host, const LongStreamResult& stream)
{
    host.SetNumber("resident_start_kib", Kibibytes(stream.residentStartBytes), "resident at start KiB");
    host.SetNumber("resident_end_kib", Kibibytes(stream.residentEndBytes), "resident at end KiB");
    host.SetNumber("resident_growth_kib", Kibibytes(stream.residentEndBytes - stream.residentStartBytes),
                   "growth KiB");
    host.SetNumber("resident_max_kib", Kibibytes(stream.residentMaxBytes), "resident max KiB");
    // 3000000 us of CPU over 60 s gives 5 percent. The span must be above zero, which a result
    // marked ok guarantees.
    host.SetNumber("host_cpu_percent", stream.cpuMicroseconds / (stream.seconds * 1e6) * 100.0,
                   "host CPU % of one core", 2);
}

} // namespace qorvrbench
