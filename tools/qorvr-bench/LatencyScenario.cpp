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
#include <string>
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

    const Distribution* rawMeasured = raw.ok ? &rawDistribution : nullptr;
    const double rawCpu = raw.ok ? raw.hostCpuPercent : -1.0;
    SetLoopCpu(rawColumn, rawCpu, rawCpu);

    Progress("latency: daemon to the host's daemon connection at %d Hz", settings.latencyRateHz);
    LinkLatency link = MeasureLink(settings.latencyRateHz, settings.latencySeconds);
    AddRoadColumn(node, "link", "daemon to connection", link.ok, link.oneWayMicroseconds, rawMeasured);

    Progress("latency: daemon to an application callback on the main loop at %d Hz", settings.latencyRateHz);
    LinkLatency callback = MeasureCallback(settings.latencyRateHz, settings.latencySeconds, BenchHost::Waiting::Asleep,
                                           QORDaemonConnection::ThreadReading);
    AddRoadColumn(node, "pool", "daemon to pool", callback.ok, callback.toPoolMicroseconds, rawMeasured);
    AddRoadColumn(node, "callback", "daemon to callback", callback.ok, callback.oneWayMicroseconds, rawMeasured);

    // The same road to a main loop that never sleeps: what is left is our
    // own code, without the kernel waking a sleeping main thread.
    Progress("latency: daemon to a callback on a polling main loop at %d Hz", settings.latencyRateHz);
    LinkLatency polled = MeasureCallback(settings.latencyRateHz, settings.latencySeconds, BenchHost::Waiting::Polling,
                                         QORDaemonConnection::ThreadReading);
    AddRoadColumn(node, "callback_polling", "to callback, polling loop", polled.ok, polled.oneWayMicroseconds,
                  rawMeasured);

    // Both again with the stream read on the main loop itself: one thread,
    // one wake-up per event.
    Progress("latency: daemon to a callback, stream read on the sleeping main loop at %d Hz",
             settings.latencyRateHz);
    LinkLatency loopRead = MeasureCallback(settings.latencyRateHz, settings.latencySeconds,
                                           BenchHost::Waiting::Asleep, QORDaemonConnection::MainLoopReading);
    BenchNode& loopColumn = AddRoadColumn(node, "callback_loop_reading", "to callback, read on the loop", loopRead.ok,
                                          loopRead.oneWayMicroseconds, rawMeasured);
    SetLoopCpu(loopColumn, loopRead.ok ? loopRead.mainThreadCpuPercent : -1.0, rawCpu);
    Progress("latency: daemon to a callback, stream read on a polling main loop at %d Hz", settings.latencyRateHz);
    LinkLatency loopPolled = MeasureCallback(settings.latencyRateHz, settings.latencySeconds,
                                             BenchHost::Waiting::Polling, QORDaemonConnection::MainLoopReading);
    BenchNode& polledColumn = AddRoadColumn(node, "callback_loop_reading_polling", "read on a polling loop",
                                            loopPolled.ok, loopPolled.oneWayMicroseconds, rawMeasured);
    SetLoopCpu(polledColumn, loopPolled.ok ? loopPolled.mainThreadCpuPercent : -1.0, rawCpu);

    // A render loop, one ProcessEvents(0) a frame, with the default reading:
    // no record should wait more than a frame and the wire time.
    LinkLatency frames[2];
    const BenchHost::Waiting frameRates[2] = {BenchHost::Waiting::Frames90, BenchHost::Waiting::Frames1000};
    const char* frameKeys[2] = {"callback_render_loop_90", "callback_render_loop_1000"};
    const char* frameLabels[2] = {"render loop 90 Hz", "render loop 1000 Hz"};
    for (int i = 0; i < 2; ++i) {
        Progress("latency: daemon to a callback, %s at %d Hz", frameLabels[i], settings.latencyRateHz);
        frames[i] = MeasureCallback(settings.latencyRateHz, settings.latencySeconds, frameRates[i],
                                    QORDaemonConnection::AutoReading);
        BenchNode& frameColumn =
            AddRoadColumn(node, frameKeys[i], frameLabels[i], frames[i].ok, frames[i].oneWayMicroseconds, rawMeasured);
        SetLoopCpu(frameColumn, frames[i].ok ? frames[i].mainThreadCpuPercent : -1.0, rawCpu);
    }

    if (!raw.ok)
        SetStatus(node, kStatusFailed, "raw one-way: " + raw.error);
    else if (!link.ok)
        SetStatus(node, kStatusFailed, "daemon connection: " + link.error);
    else if (!callback.ok)
        SetStatus(node, kStatusFailed, "daemon to callback: " + callback.error);
    else if (!polled.ok)
        SetStatus(node, kStatusFailed, "daemon to callback, polling loop: " + polled.error);
    else if (!loopRead.ok || !loopPolled.ok)
        SetStatus(node, kStatusFailed, "read on the main loop: " + loopRead.error + loopPolled.error);
    else if (!frames[0].ok || !frames[1].ok)
        SetStatus(node, kStatusFailed, "render loop: " + frames[0].error + frames[1].error);
    else
        SetStatus(node, kStatusMeasured);
}

} // namespace qorvrbench
