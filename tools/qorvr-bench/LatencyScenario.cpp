// The latency scenario: a daemon's write to the callback, beside the raw stream.

#include "BenchDaemon.h"
#include "BenchHost.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "QORDaemonConnection.h"
#include "QORTimeValue.h"
#include "QORVRDeviceEvent.h"
#include "QORVRNotification.h"
#include "RawBaseline.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qorvrbench {

namespace {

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

// One road's column: its distribution and how far its p50 lies above raw
// (null when either was not measured).
BenchNode& AddRoadColumn(BenchNode& node, const char* key, const char* label, bool measured,
                         const std::vector<double>& samples, const Distribution* raw)
{
    BenchNode& column = node.Child(key, label);
    Distribution road = Summarize(samples);
    SetDistribution(column, measured ? &road : nullptr);
    if (measured && raw)
        column.SetNumber("p50_above_raw_us", road.p50 - raw->p50, "p50 above raw us", 1);
    else
        column.SetNull("p50_above_raw_us", "p50 above raw us");
    return column;
}

const char* const kCpuKey = "host_cpu_percent";
const char* const kCpuLabel = "host CPU % of one core";
const char* const kCpuRatioKey = "host_cpu_to_raw";
const char* const kCpuRatioLabel = "host CPU / raw";

// The CPU of a road whose host reads on its main thread alone, beside the
// raw reader's (null when the road failed: the scenario says why). Roads
// with connection threads have none: their main thread is not the whole
// host.
void SetLoopCpu(BenchNode& column, double cpuPercent, double rawCpuPercent)
{
    if (cpuPercent < 0.0) {
        column.SetNull(kCpuKey, kCpuLabel);
        column.SetNull(kCpuRatioKey, kCpuRatioLabel);
        return;
    }
    column.SetNumber(kCpuKey, cpuPercent, kCpuLabel, 2);
    if (rawCpuPercent > 0.0)
        column.SetNumber(kCpuRatioKey, cpuPercent / rawCpuPercent, kCpuRatioLabel, 2);
    else
        column.SetNull(kCpuRatioKey, kCpuRatioLabel);
}

struct LinkLatency {
    bool ok = false;
    std::string error;
    std::vector<double> oneWayMicroseconds;
    // On the callback road: the send time to the event's own time stamp,
    // given as it entered the pool (the same clock).
    std::vector<double> toPoolMicroseconds;
    // The main thread's CPU from the first measured event to the last, as
    // a share of one core; negative when not measured.
    double mainThreadCpuPercent = -1.0;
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

// A bench daemon paced at the rate stamps each record; the host in the bench
// process (device manager, on-idle dispatcher, main loop) hands it to a
// device callback, which takes the clock once per call: each event of the
// call is as late as the call.
LinkLatency MeasureCallback(int rateHz, double seconds, BenchHost::Waiting waiting, int reading)
{
    ReadingScope readingMode(reading);
    LinkLatency result;
    if (RunBrokerPort(&result.error) <= 0)
        return result;
    size_t wanted = static_cast<size_t>(std::max(1.0, rateHz * seconds));
    result.oneWayMicroseconds.reserve(wanted);
    result.toPoolMicroseconds.reserve(wanted);
    static int serial = 0;
    std::string name = "qorvr-bench-latency-" + std::to_string(++serial);
    BenchDaemon daemon(kStampShape, name, static_cast<float>(rateHz));
    if (!daemon.StartAndWaitUntilListed(kBenchStartMilliseconds, &result.error))
        return result;
    BenchHost bench;
    QORListValQORVRDeviceEvent kinds = bench.BenchKindOf(name, &result.error);
    if (kinds.Size() != 1)
        return result;
    bool warm = false;
    bool malformed = false;
    long long firstCall = 0;
    double cpuAtFirstCall = 0.0;
    auto onEvents = [&](QORVRNotification& events) {
        long long now = MonotonicMicroseconds();
        bool wasShort = result.oneWayMicroseconds.size() < wanted;
        for (QORVRDeviceEvent* event = events.Newest(); event; event = events.Older()) {
            if (event->GetIntegerSize() != 2) {
                malformed = true;
                continue;
            }
            const int* stamp = event->GetIntegerValue();
            long long sent = static_cast<long long>(stamp[0]) * 1000000 + stamp[1];
            // The first call meets a cold road, as in the raw run.
            if (warm && result.oneWayMicroseconds.size() < wanted) {
                result.oneWayMicroseconds.push_back(static_cast<double>(now - sent));
                QORTimeValue pooled = event->GetTimestamp();
                long long entered = static_cast<long long>(pooled.seconds) * 1000000 + pooled.subSeconds;
                result.toPoolMicroseconds.push_back(static_cast<double>(entered - sent));
            }
        }
        // The CPU is taken only at both ends of the span, so that its
        // measure costs the events nothing.
        if (!warm) {
            firstCall = now;
            cpuAtFirstCall = ThreadCpuMicroseconds();
        } else if (wasShort && result.oneWayMicroseconds.size() >= wanted && now > firstCall) {
            result.mainThreadCpuPercent =
                (ThreadCpuMicroseconds() - cpuAtFirstCall) / static_cast<double>(now - firstCall) * 100.0;
        }
        warm = true;
    };
    if (!bench.AddCallback(kinds, onEvents, &result.error))
        return result;
    int limit = static_cast<int>(seconds * 2000) + 30000;
    bench.ServeUntil([&] { return malformed || result.oneWayMicroseconds.size() >= wanted; }, limit, waiting);
    bench.Close();
    if (malformed) {
        result.error = "the events did not carry the send time";
        return result;
    }
    if (result.oneWayMicroseconds.size() < wanted) {
        result.error = "too few events reached the callback within the time";
        return result;
    }
    result.ok = true;
    return result;
}

// One road of the scenario: how a round of it is measured, and what its
// rounds gathered (samples pooled, the CPU of the rounds averaged).
struct LatencyRoad {
    using Measure = std::function<LinkLatency(double seconds)>;
    LatencyRoad(const char* progressText, const char* nameText, Measure measureRound)
        : progress(progressText), name(nameText), measure(std::move(measureRound))
    {
    }

    const char* progress;
    const char* name; // in the scenario's reason when it failed
    Measure measure;
    LinkLatency gathered;
    double cpuSum = 0.0;
    int cpuRounds = 0;
    bool failed = false;
};

void GatherRound(LatencyRoad& road, LinkLatency&& round)
{
    if (!round.ok) {
        road.failed = true;
        road.gathered.error = round.error;
        return;
    }
    auto append = [](std::vector<double>& into, const std::vector<double>& samples) {
        into.insert(into.end(), samples.begin(), samples.end());
    };
    append(road.gathered.oneWayMicroseconds, round.oneWayMicroseconds);
    append(road.gathered.toPoolMicroseconds, round.toPoolMicroseconds);
    if (round.mainThreadCpuPercent >= 0.0) {
        road.cpuSum += round.mainThreadCpuPercent;
        ++road.cpuRounds;
    }
}

void FinishRoad(LatencyRoad& road)
{
    road.gathered.ok = !road.failed;
    road.gathered.mainThreadCpuPercent = road.cpuRounds > 0 ? road.cpuSum / road.cpuRounds : -1.0;
}

LinkLatency FromRaw(RawOneWayResult&& raw)
{
    LinkLatency result;
    result.ok = raw.ok;
    result.error = std::move(raw.error);
    result.oneWayMicroseconds = std::move(raw.oneWayMicroseconds);
    result.mainThreadCpuPercent = raw.ok ? raw.hostCpuPercent : -1.0;
    return result;
}

// Every road is measured in rounds, all roads in turn in each round, and its
// samples pooled: a drift of the machine over the scenario (another tenant,
// the load falling) then weighs on every road alike, the raw ones included,
// rather than on whichever ran while it lasted.
void MeasureInRounds(const BenchSettings& settings, std::vector<LatencyRoad>& roads)
{
    const int rounds = std::max(1, settings.latencyRounds);
    const double seconds = settings.latencySeconds / rounds;
    for (int round = 1; round <= rounds; ++round) {
        for (LatencyRoad& road : roads) {
            if (road.failed)
                continue;
            if (rounds > 1)
                Progress("latency, round %d of %d: %s at %d Hz", round, rounds, road.progress, settings.latencyRateHz);
            else
                Progress("latency: %s at %d Hz", road.progress, settings.latencyRateHz);
            GatherRound(road, road.measure(seconds));
        }
    }
    for (LatencyRoad& road : roads)
        FinishRoad(road);
}

} // namespace

void RunLatencyScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("rate_hz", settings.latencyRateHz, "rate Hz");
    node.SetNumber("seconds", settings.latencySeconds, "seconds", 2);
    node.SetNumber("rounds", std::max(1, settings.latencyRounds), "rounds");
    node.SetText("record", kStampShape.label);

    const int rate = settings.latencyRateHz;
    using Waiting = BenchHost::Waiting;
    auto callbackRoad = [rate](Waiting waiting, int reading) {
        return [rate, waiting, reading](double seconds) { return MeasureCallback(rate, seconds, waiting, reading); };
    };
    // The roads below, in this order.
    enum Road {
        Raw, RawPolled, RawPingPong, RawFrames1000,
        Link, Callback, Polled, LoopRead, LoopPolled, Frames90, Frames1000
    };
    std::vector<LatencyRoad> roads = {
        {"raw one-way", "raw one-way", [rate](double seconds) { return FromRaw(RunRawOneWay(rate, seconds)); }},
        // The same raw stream read as a main loop reads it: the reader sleeps
        // in poll, then reads. What the road read on a sleeping loop pays
        // above the raw one-way and this column pays too is the platform's.
        {"raw one-way read after poll", "raw one-way, poll reader",
         [rate](double seconds) { return FromRaw(RunRawOneWay(rate, seconds, RawWait::BeforeRecv)); }},
        // Each record answered before the next: the raw form of a classic
        // stream, whose answer carries TCP's acknowledgement after the read.
        {"raw ping-pong", "raw paced ping-pong",
         [rate](double seconds) { return FromRaw(RunRawPacedPingPong(rate, seconds)); }},
        // The one-way stream read by a render loop of 1000 frames a second:
        // the CPU of the frames themselves, which a host read in such a loop
        // pays before any code of ours.
        {"raw one-way read by a render loop at 1000 Hz", "raw one-way, render loop 1000 Hz",
         [rate](double seconds) { return FromRaw(RunRawOneWayByFrames(rate, 1000, seconds)); }},
        {"daemon to the host's daemon connection", "daemon connection",
         [rate](double seconds) { return MeasureLink(rate, seconds); }},
        {"daemon to an application callback on the main loop", "daemon to callback",
         callbackRoad(Waiting::Asleep, QORDaemonConnection::ThreadReading)},
        // The same road to a main loop that never sleeps: what is left is our
        // own code, without the kernel waking a sleeping main thread.
        {"daemon to a callback on a polling main loop", "daemon to callback, polling loop",
         callbackRoad(Waiting::Polling, QORDaemonConnection::ThreadReading)},
        // Both again with the stream read on the main loop itself: one
        // thread, one wake-up per event.
        {"daemon to a callback, stream read on the sleeping main loop", "read on the main loop",
         callbackRoad(Waiting::Asleep, QORDaemonConnection::MainLoopReading)},
        {"daemon to a callback, stream read on a polling main loop", "read on a polling main loop",
         callbackRoad(Waiting::Polling, QORDaemonConnection::MainLoopReading)},
        // A render loop, one ProcessEvents(0) a frame, with the default
        // reading: no record should wait more than a frame and the wire time.
        {"daemon to a callback, render loop 90 Hz", "render loop at 90 Hz",
         callbackRoad(Waiting::Frames90, QORDaemonConnection::AutoReading)},
        {"daemon to a callback, render loop 1000 Hz", "render loop at 1000 Hz",
         callbackRoad(Waiting::Frames1000, QORDaemonConnection::AutoReading)},
    };
    MeasureInRounds(settings, roads);

    const LinkLatency& raw = roads[Raw].gathered;
    BenchNode& rawColumn = node.Child("raw_one_way", "raw one-way");
    Distribution rawDistribution = Summarize(raw.oneWayMicroseconds);
    SetDistribution(rawColumn, raw.ok ? &rawDistribution : nullptr);
    const Distribution* rawMeasured = raw.ok ? &rawDistribution : nullptr;
    const double rawCpu = raw.mainThreadCpuPercent;
    SetLoopCpu(rawColumn, rawCpu, rawCpu);

    // The road's column, and its main thread's CPU when the main thread is
    // the whole host.
    auto addColumn = [&](Road road, const char* key, const char* label, bool withCpu) {
        const LinkLatency& measured = roads[road].gathered;
        BenchNode& column = AddRoadColumn(node, key, label, measured.ok, measured.oneWayMicroseconds, rawMeasured);
        if (withCpu)
            SetLoopCpu(column, measured.ok ? measured.mainThreadCpuPercent : -1.0, rawCpu);
    };
    addColumn(RawPolled, "raw_one_way_poll", "raw one-way, poll reader", true);
    addColumn(RawPingPong, "raw_paced_ping_pong", "raw paced ping-pong", true);
    addColumn(RawFrames1000, "raw_one_way_render_loop_1000", "raw one-way, render loop 1000 Hz", true);
    addColumn(Link, "link", "daemon to connection", false);
    const LinkLatency& callback = roads[Callback].gathered;
    AddRoadColumn(node, "pool", "daemon to pool", callback.ok, callback.toPoolMicroseconds, rawMeasured);
    addColumn(Callback, "callback", "daemon to callback", false);
    addColumn(Polled, "callback_polling", "to callback, polling loop", false);
    addColumn(LoopRead, "callback_loop_reading", "to callback, read on the loop", true);
    addColumn(LoopPolled, "callback_loop_reading_polling", "read on a polling loop", true);
    addColumn(Frames90, "callback_render_loop_90", "render loop 90 Hz", true);
    addColumn(Frames1000, "callback_render_loop_1000", "render loop 1000 Hz", true);
    const double rawFramesCpu = roads[RawFrames1000].gathered.mainThreadCpuPercent;
    const double framesCpu = roads[Frames1000].gathered.mainThreadCpuPercent;
    BenchNode& frames = node.Child("callback_render_loop_1000");
    if (rawFramesCpu > 0.0 && framesCpu >= 0.0)
        frames.SetNumber("host_cpu_to_raw_render_loop", framesCpu / rawFramesCpu, "host CPU / raw render loop", 2);
    else
        frames.SetNull("host_cpu_to_raw_render_loop", "host CPU / raw render loop");

    for (const LatencyRoad& road : roads) {
        if (!road.gathered.ok) {
            SetStatus(node, kStatusFailed, std::string(road.name) + ": " + road.gathered.error);
            return;
        }
    }
    SetStatus(node, kStatusMeasured);
}

} // namespace qorvrbench
