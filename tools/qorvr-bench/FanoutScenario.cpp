// The fan-out scenario: eight daemons into one host, one daemon read by four threads.

#include "BenchHost.h"
#include "BenchProcess.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "QORUtilities.h"
#include "QORVRDeviceEvent.h"
#include "QORVREventIterator.h"
#include "QORVRNotification.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qorvrbench {

namespace {

constexpr int kDaemons = 8;
constexpr int kConsumers = 4;
// How often a consumer thread synchronizes its event iterator.
constexpr int kConsumerPollMilliseconds = 1;

// A measurement that fails returns ok false and an error, and AddColumn then writes nulls. The
// consumer figures are set by MeasureConsumers alone and eventsPerCall by MeasureDaemonsIntoHost
// alone; elsewhere they stay 0.
struct Fanout {
    bool ok = false;
    std::string error;
    double recordsPerSecond = 0.0;
    double hostCpuMicrosecondsPerEvent = 0.0;
    // The consumer threads only: events each one was handed per second (the
    // mean over them), and the share of the stream's records it missed.
    double consumerEventsPerSecond = 0.0;
    double consumerMissedPercent = 0.0;
    // The host: how many events a device callback got per call, on average.
    double eventsPerCall = 0.0;
};

// The clock and the process's CPU at one moment.
struct Mark {
    long long microseconds = 0;
    double cpuMicroseconds = 0.0;

    static Mark Now() { return {MonotonicMicroseconds(), ProcessCpuMicroseconds()}; }
};

// Eight qorvr-simdaemon programs sending back to back, each read by a daemon
// connection of this process: the host's CPU (this whole process; the
// daemons and the broker are other processes) per record, and the records/s
// of all together; classic or pipelined streams, each read by its thread.
Fanout MeasureDaemonsIntoConnections(double seconds, bool pipelined)
{
    // Declared first, so the scope ends only after the links and daemons below are destroyed.
    PipeliningScope pipelining(pipelined);
    // Gathers the error of whichever step fails, with ok left false. The success path fills a
    // separate result, so no half-made figures get out.
    Fanout failed;
    if (RunBrokerPort(&failed.error) <= 0)
        return failed;
    // The links are declared after the daemons and so are destroyed before them: on an early
    // return no connection outlives the program it reads.
    std::vector<std::unique_ptr<BenchProcess>> daemons;
    std::vector<std::unique_ptr<BenchLink>> links;
    for (int i = 1; i <= kDaemons; ++i) {
        std::string name = "qorvr-bench-fanout-" + std::to_string(i);
        daemons.push_back(std::make_unique<BenchProcess>());
        std::vector<std::string> arguments = {"--name", name, "--rate", "0", "--kinds", "counter",
                                              "--host", "localhost"};
        if (!daemons.back()->Start(BenchProcess::ProgramPath("qorvr-simdaemon"), arguments, {}, &failed.error))
            return failed;
    }
    // A second loop, so that all eight programs are already starting while the first one is waited
    // for.
    for (int i = 1; i <= kDaemons; ++i) {
        std::string host;
        int port = -1;
        if (!WaitForListedDaemon("qorvr-bench-fanout-" + std::to_string(i), kBenchStartMilliseconds, &host, &port)) {
            failed.error = "qorvr-simdaemon did not declare itself: " + daemons[i - 1]->StderrTail();
            return failed;
        }
        links.push_back(std::make_unique<BenchLink>(port, host));
        if (!links.back()->Enumerate(&failed.error))
            return failed;
    }

    // Both this counter and the flags are declared after the links, so they would be destroyed
    // first. The callbacks hold references to them: do not return between starting the streams and
    // links.clear(). Relaxed increments suffice, as the count is only a total and publishes no
    // other data.
    std::atomic<long long> records{0};
    // Sized once and never resized: atomics cannot be moved, and the callbacks keep references to
    // the elements.
    std::vector<std::atomic<int>> started(kDaemons);
    for (int i = 0; i < kDaemons; ++i) {
        started[i].store(0);
        links[i]->Start([&records, &flag = started[i]](const LinkRecord&) {
            flag.store(1, std::memory_order_relaxed);
            records.fetch_add(1, std::memory_order_relaxed);
            return true;
        });
    }
    // The span starts once every stream runs.
    long long deadline = QORGetCurrentMilliseconds() + kBenchStartMilliseconds;
    auto allStarted = [&] {
        for (const auto& flag : started) {
            if (!flag.load())
                return false;
        }
        return true;
    };
    while (!allStarted() && QORGetCurrentMilliseconds() < deadline)
        QORSleep(5);
    // Asked again after the loop, so a stream that began during the last sleep still counts as
    // started.
    bool running = allStarted();
    // Count, clock and CPU are read in the same order at both ends of the span, so the small delay
    // between the reads largely cancels out. Records that came in while the streams started are in
    // firstCount and drop out of the difference.
    long long firstCount = records.load();
    long long firstTime = MonotonicMicroseconds();
    double firstCpu = ProcessCpuMicroseconds();
    if (running)
        QORSleep(static_cast<int>(seconds * 1000));
    // Read before anything is stopped, so the cost of shutting down stays out of the CPU figure.
    long long lastCount = records.load();
    long long lastTime = MonotonicMicroseconds();
    double lastCpu = ProcessCpuMicroseconds();

    // All links are stopped even after one fails, since their callbacks use this function's
    // locals; the first error is the one kept.
    for (auto& link : links) {
        std::string error;
        if (!link->Stop(&error) && failed.error.empty())
            failed.error = error;
    }
    links.clear();
    // All are asked to stop before the first one is waited for, so that the shutdowns overlap
    // instead of adding up.
    for (auto& daemon : daemons)
        daemon->RequestStop();
    for (auto& daemon : daemons)
        daemon->Stop(kBenchStartMilliseconds);
    // Comes ahead of the links' own errors: when a stream never began, that is the cause to
    // report, whatever Stop said.
    if (!running) {
        failed.error = "not every daemon's stream started";
        return failed;
    }
    if (!failed.error.empty())
        return failed;
    // With 400000 records in 5 s and 2000000 us of CPU, the result is 80000 records/s and 5 us per
    // record. The CPU is summed over the threads, so it can exceed the elapsed time.
    long long counted = lastCount - firstCount;
    if (counted <= 0 || lastTime <= firstTime) {
        failed.error = "no record was measured";
        return failed;
    }
    Fanout result;
    result.ok = true;
    result.recordsPerSecond = static_cast<double>(counted) / (static_cast<double>(lastTime - firstTime) / 1e6);
    result.hostCpuMicrosecondsPerEvent = (lastCpu - firstCpu) / static_cast<double>(counted);
    return result;
}

// Eight qorvr-simdaemon programs sending back to back into the host of this
// process: device manager, one on-idle dispatcher with a device callback per
// daemon, the main loop served. Host CPU is this whole process's: the
// daemons and the broker are other processes. Classic streams are read by
// their threads, pipelined ones on the main loop (the default reading).
Fanout MeasureDaemonsIntoHost(double seconds, bool pipelined)
{
    PipeliningScope pipelining(pipelined);
    Fanout failed;
    SimDaemonGroup daemons;
    if (!daemons.Start(NumberedNames("qorvr-bench-fanhost", kDaemons), 0, &failed.error))
        return failed;
    BenchHost bench;
    if (!bench.Ready(&failed.error))
        return failed;
    // Plain integers, unlike the atomics of the connection variant: the on-idle callbacks run
    // while this thread serves the main loop, and this thread also reads the totals. Both vectors
    // keep their size, as the callbacks hold references to them.
    std::vector<long long> counts(kDaemons, 0);
    std::vector<long long> calls(kDaemons, 0);
    for (int i = 0; i < kDaemons; ++i) {
        QORListValQORVRDeviceEvent kinds = bench.KindOf(daemons.Names()[i], "Counter");
        // Exactly one kind is needed, so that slot i counts the events of daemon i and nothing
        // else.
        if (kinds.Size() != 1) {
            failed.error = "the device manager did not learn " + daemons.Names()[i] + "'s Counter";
            return failed;
        }
        auto count = [&counts, &calls, i](QORVRNotification& events) {
            ++calls[i];
            // One call can carry several events. Walking from the newest to the oldest counts them
            // all, while calls goes up by one; the ratio of the two is eventsPerCall.
            for (QORVRDeviceEvent* event = events.Newest(); event; event = events.Older())
                ++counts[i];
        };
        if (!bench.AddCallback(kinds, count, &failed.error))
            return failed;
    }
    auto sum = [](const std::vector<long long>& values) {
        long long total = 0;
        for (long long value : values)
            total += value;
        return total;
    };
    auto total = [&] { return sum(counts); };
    // The span starts once every stream runs.
    bool running = bench.ServeUntil(
        [&] { return std::all_of(counts.begin(), counts.end(), [](long long c) { return c > 0; }); },
        kBenchStartMilliseconds);
    // Nothing has been measured yet, so there is no mark to discard; the host and the daemons are
    // left to their destructors.
    if (!running) {
        failed.error = "not every daemon's events reached the host";
        return failed;
    }
    long long firstCount = total();
    long long firstCalls = sum(calls);
    Mark first = Mark::Now();
    // The end is taken from the first mark's own clock reading, so the predicate closes the span.
    // The limit given to ServeUntil is only a backstop: 35000 ms for a span of 5 s.
    long long end = first.microseconds + static_cast<long long>(seconds * 1e6);
    bench.ServeUntil([&] { return MonotonicMicroseconds() >= end; }, static_cast<int>(seconds * 1000) + 30000);
    long long lastCount = total();
    long long lastCalls = sum(calls);
    // Taken before Close and Stop, so that tearing down the host is not charged to the records.
    Mark last = Mark::Now();
    bench.Close();
    daemons.Stop();

    long long counted = lastCount - firstCount;
    if (counted <= 0 || last.microseconds <= first.microseconds) {
        failed.error = "no record was measured";
        return failed;
    }
    Fanout result;
    result.ok = true;
    result.recordsPerSecond =
        static_cast<double>(counted) / (static_cast<double>(last.microseconds - first.microseconds) / 1e6);
    result.hostCpuMicrosecondsPerEvent = (last.cpuMicroseconds - first.cpuMicroseconds) / static_cast<double>(counted);
    // Without a call in the span the average has no divisor and stays 0. 12000 events in 3000
    // calls give 4.
    if (lastCalls > firstCalls)
        result.eventsPerCall = static_cast<double>(counted) / static_cast<double>(lastCalls - firstCalls);
    return result;
}

// One consumer thread: an event iterator made on the thread, synchronized
// every kConsumerPollMilliseconds until told to stop; what it saw goes to
// the atomics for the main thread to read.
struct Consumer {
    // Each consumer's atomics are written by its own thread only; the main thread just reads them,
    // also while the consumer runs.
    std::atomic<long long> events{0};
    std::atomic<int> newest{0}; // the highest Counter value seen
    std::atomic<bool> refused{false};

    void Run(const QORListValQORVRDeviceEvent& kinds, const std::atomic<bool>& stop)
    {
        QORVREventIterator iterator(kinds);
        // Without a client iterator there is nothing to poll. The flag lets the main thread stop
        // waiting for this consumer and report the refusal after the join.
        if (!iterator.GetClientIterator()) {
            refused.store(true);
            return;
        }
        while (!stop.load()) {
            iterator.Synchronize();
            long long seen = 0;
            // A plain load and a later store are enough to keep the maximum, because no other
            // thread writes newest.
            int high = newest.load(std::memory_order_relaxed);
            for (QORVRDeviceEvent* event = iterator.Current(); event; event = iterator.Older()) {
                ++seen;
                // An event without integers still counts as handed over, but has no Counter value
                // to compare.
                if (event->GetIntegerSize() > 0)
                    high = std::max(high, event->GetIntegerValue()[0]);
            }
            // Published once per poll rather than per event, which keeps atomic traffic out of the
            // inner loop. The main thread's totals can therefore lag by one poll.
            events.fetch_add(seen, std::memory_order_relaxed);
            newest.store(high, std::memory_order_relaxed);
            QORSleep(kConsumerPollMilliseconds);
        }
    }
};

// One qorvr-simdaemon sending back to back, read by four threads of this
// process, each with an event iterator (no dispatcher); the main loop is
// served meanwhile. The stream's records are counted from its Counter values.
Fanout MeasureConsumers(double seconds)
{
    Fanout failed;
    SimDaemonGroup daemons;
    if (!daemons.Start({"qorvr-bench-consumers"}, 0, &failed.error))
        return failed;
    BenchHost bench;
    if (!bench.Ready(&failed.error))
        return failed;
    QORListValQORVRDeviceEvent kinds = bench.KindOf(daemons.Names()[0], "Counter");
    if (kinds.Size() != 1) {
        failed.error = "the device manager did not learn the daemon's Counter";
        return failed;
    }
    // The threads refer to stop and to the consumers, so both are declared ahead of them. Keep
    // every return after the joins below: destroying a std::thread that is still joinable
    // terminates the program.
    std::atomic<bool> stop{false};
    // Made at full size, since a Consumer holds atomics and cannot be moved, and the threads keep
    // references to the elements.
    std::vector<Consumer> consumers(kConsumers);
    std::vector<std::thread> threads;
    for (Consumer& consumer : consumers)
        // Each thread gets its own copy of the list, made here.
        threads.emplace_back([&consumer, kinds, &stop] { consumer.Run(kinds, stop); });

    // The highest value any consumer saw is the best sign of how far the stream has got; one slow
    // thread does not hold it back.
    auto newest = [&] {
        int high = 0;
        for (const Consumer& consumer : consumers)
            high = std::max(high, consumer.newest.load());
        return high;
    };
    auto eventsOf = [&] {
        std::vector<long long> events;
        for (const Consumer& consumer : consumers)
            events.push_back(consumer.events.load());
        return events;
    };
    bool running = bench.ServeUntil(
        [&] {
            // A refused consumer counts as settled, otherwise its missing events would hold the
            // wait until the time limit.
            return std::all_of(consumers.begin(), consumers.end(),
                               [](const Consumer& c) { return c.refused.load() || c.events.load() > 0; });
        },
        kBenchStartMilliseconds);
    // The baseline is taken once the consumers have events, so start-up does not count as missed
    // records. The same three reads in the same order close the span.
    int firstNewest = newest();
    std::vector<long long> firstEvents = eventsOf();
    Mark first = Mark::Now();
    if (running) {
        long long end = first.microseconds + static_cast<long long>(seconds * 1e6);
        bench.ServeUntil([&] { return MonotonicMicroseconds() >= end; }, static_cast<int>(seconds * 1000) + 30000);
    }
    int lastNewest = newest();
    std::vector<long long> lastEvents = eventsOf();
    Mark last = Mark::Now();
    // The joins come before Close: each iterator is a local of Run, so it is gone before the host
    // shuts down.
    stop.store(true);
    for (std::thread& thread : threads)
        thread.join();
    bench.Close();
    daemons.Stop();

    // Checked apart from running, which is also true when consumers were refused.
    for (const Consumer& consumer : consumers) {
        if (consumer.refused.load()) {
            failed.error = "the device manager refused a consumer's event iterator";
            return failed;
        }
    }
    if (!running) {
        failed.error = "not every consumer was handed events";
        return failed;
    }
    // This relies on Counter rising by one per record: from 1000 to 51000 is 50000 records,
    // including those no consumer was handed.
    long long records = lastNewest - firstNewest;
    double elapsed = static_cast<double>(last.microseconds - first.microseconds) / 1e6;
    if (records <= 0 || elapsed <= 0.0) {
        failed.error = "no record was measured";
        return failed;
    }
    double handed = 0.0;
    // The mean over the threads. If they were handed 40000, 50000, 50000 and 40000 events, the
    // mean is 45000; against 50000 records that is 10 % missed.
    for (int i = 0; i < kConsumers; ++i)
        handed += static_cast<double>(lastEvents[i] - firstEvents[i]);
    handed /= kConsumers;
    Fanout result;
    result.ok = true;
    result.recordsPerSecond = static_cast<double>(records) / elapsed;
    result.hostCpuMicrosecondsPerEvent = (last.cpuMicroseconds - first.cpuMicroseconds) / static_cast<double>(records);
    result.consumerEventsPerSecond = handed / elapsed;
    // Polls do not line up with the ends of the span, so the mean can slightly exceed the record
    // count; the floor of 0 keeps that from showing as a negative loss.
    result.consumerMissedPercent = std::max(0.0, 100.0 * (1.0 - handed / static_cast<double>(records)));
    return result;
}

// Describes a column only: the two numbers are printed as rows and do not steer the measurement,
// so they must be kept in step with what it really runs.
struct Variant {
    const char* key;
    const char* label;
    int daemons;
    int consumers;
};

// Writes the rows common to the variants, with the same keys whether the run worked or not, and
// returns the column so that the caller can append its own rows.
BenchNode& AddColumn(BenchNode& node, const Variant& variant, const Fanout& fanout)
{
    BenchNode& column = node.Child(variant.key, variant.label);
    column.SetNumber("daemons", variant.daemons, "daemons");
    column.SetNumber("consumer_threads", variant.consumers, "consumer threads");
    if (fanout.ok) {
        column.SetNumber("records_per_second", fanout.recordsPerSecond, "records/s");
        column.SetNumber("host_cpu_us_per_event", fanout.hostCpuMicrosecondsPerEvent, "host CPU us/event", 2);
    } else {
        column.SetNull("records_per_second", "records/s");
        column.SetNull("host_cpu_us_per_event", "host CPU us/event");
    }
    return column;
}

} // namespace

void RunFanoutScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds", settings.fanoutSeconds, "seconds", 2);
    node.SetText("daemons_run", "qorvr-simdaemon --rate 0 --kinds counter", "daemon");
    node.SetNumber("consumer_poll_ms", kConsumerPollMilliseconds, "consumer poll ms");
    static const Variant links = {"daemons_8_link", "8 daemons, connections", kDaemons, 0};
    static const Variant host = {"daemons_8", "8 daemons, host", kDaemons, 1};
    static const Variant pipelinedLinks = {"daemons_8_link_pipelined", "8, connections, pipelined", kDaemons, 0};
    static const Variant pipelinedHost = {"daemons_8_pipelined", "8, host, pipelined", kDaemons, 1};
    static const Variant consumers = {"consumers_4", "1 daemon, 4 consumers", 1, kConsumers};
    std::string failure;

    // The two measurements run one after the other, so they do not compete for the CPU that is
    // being measured. A failed one still gets its column, and the remaining variants still run.
    for (const bool pipelined : {false, true}) {
        const char* stream = pipelined ? "pipelined" : "classic";
        Progress("fanout: %d daemons into the host's daemon connections, %s", kDaemons, stream);
        Fanout linked = MeasureDaemonsIntoConnections(settings.fanoutSeconds, pipelined);
        AddColumn(node, pipelined ? pipelinedLinks : links, linked);
        if (!linked.ok)
            failure = std::string("daemon connections, ") + stream + ": " + linked.error;

        Progress("fanout: %d daemons into the host (device manager, dispatcher), %s", kDaemons, stream);
        Fanout hosted = MeasureDaemonsIntoHost(settings.fanoutSeconds, pipelined);
        BenchNode& hostColumn = AddColumn(node, pipelined ? pipelinedHost : host, hosted);
        // Only the host variant goes through device callbacks, so this row is added here and not
        // in AddColumn.
        if (hosted.ok)
            hostColumn.SetNumber("events_per_call", hosted.eventsPerCall, "events per callback call", 2);
        else
            hostColumn.SetNull("events_per_call", "events per callback call");
        if (!hosted.ok)
            failure = std::string("host, ") + stream + ": " + hosted.error;
    }

    Progress("fanout: 1 daemon read by %d consumer threads with event iterators", kConsumers);
    Fanout consumed = MeasureConsumers(settings.fanoutSeconds);
    BenchNode& consumerColumn = AddColumn(node, consumers, consumed);
    if (consumed.ok) {
        consumerColumn.SetNumber("consumer_events_per_second", consumed.consumerEventsPerSecond,
                                 "events/s per consumer");
        consumerColumn.SetNumber("consumer_missed_percent", consumed.consumerMissedPercent,
                                 "missed per consumer %", 1);
    } else {
        consumerColumn.SetNull("consumer_events_per_second", "events/s per consumer");
        consumerColumn.SetNull("consumer_missed_percent", "missed per consumer %");
        failure = "consumers: " + consumed.error;
    }

    // One failed variant marks the whole scenario as failed, yet the columns of those that worked
    // keep their figures.
    if (!failure.empty())
        SetStatus(node, kStatusFailed, failure);
    else
        SetStatus(node, kStatusMeasured);
}

} // namespace qorvrbench
