#include "BenchProcess.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "QORUtilities.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace qorvrbench {

namespace {

constexpr int kDaemons = 8;

struct Fanout {
    bool ok = false;
    std::string error;
    double recordsPerSecond = 0.0;
    double hostCpuMicrosecondsPerEvent = 0.0;
};

// Eight qorvr-simdaemon programs sending back to back, each read by a daemon
// connection of this process: the host's CPU (this whole process; the
// daemons and the broker are other processes) per record, and the records/s
// of all together.
Fanout MeasureDaemonsIntoConnections(double seconds)
{
    Fanout failed;
    if (RunBrokerPort(&failed.error) <= 0)
        return failed;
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

    std::atomic<long long> records{0};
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
    bool running = allStarted();
    long long firstCount = records.load();
    long long firstTime = MonotonicMicroseconds();
    double firstCpu = ProcessCpuMicroseconds();
    if (running)
        QORSleep(static_cast<int>(seconds * 1000));
    long long lastCount = records.load();
    long long lastTime = MonotonicMicroseconds();
    double lastCpu = ProcessCpuMicroseconds();

    for (auto& link : links) {
        std::string error;
        if (!link->Stop(&error) && failed.error.empty())
            failed.error = error;
    }
    links.clear();
    for (auto& daemon : daemons)
        daemon->RequestStop();
    for (auto& daemon : daemons)
        daemon->Stop(kBenchStartMilliseconds);
    if (!running) {
        failed.error = "not every daemon's stream started";
        return failed;
    }
    if (!failed.error.empty())
        return failed;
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

struct Variant {
    const char* key;
    const char* label;
    int daemons;
    int consumers;
};

BenchNode& AddColumn(BenchNode& node, const Variant& variant)
{
    BenchNode& column = node.Child(variant.key, variant.label);
    column.SetNumber("daemons", variant.daemons, "daemons");
    column.SetNumber("consumer_threads", variant.consumers, "consumer threads");
    SetPending(column, "records_per_second", "records/s");
    SetPending(column, "host_cpu_us_per_event", "host CPU us/event");
    return column;
}

} // namespace

void RunFanoutScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds", settings.fanoutSeconds, "seconds", 2);
    node.SetText("daemons_run", "qorvr-simdaemon --rate 0 --kinds counter", "daemon");
    static const Variant links = {"daemons_8_link", "8 daemons, connections", kDaemons, 0};
    static const Variant host = {"daemons_8", "8 daemons, host", kDaemons, 1};
    static const Variant consumers = {"consumers_4", "1 daemon, 4 consumers", 1, 4};

    BenchNode& linkColumn = AddColumn(node, links);
    Progress("fanout: %d daemons into the host's daemon connections", kDaemons);
    Fanout fanout = MeasureDaemonsIntoConnections(settings.fanoutSeconds);
    if (fanout.ok) {
        linkColumn.SetNumber("records_per_second", fanout.recordsPerSecond, "records/s");
        linkColumn.SetNumber("host_cpu_us_per_event", fanout.hostCpuMicrosecondsPerEvent, "host CPU us/event", 2);
    }
    AddColumn(node, host);
    AddColumn(node, consumers);
    if (!fanout.ok)
        SetStatus(node, kStatusFailed, "daemon connections: " + fanout.error);
    else
        SetStatus(node, kStatusPartial,
                  "the host figures need the device manager, the dispatcher and event iterators, not built yet");
}

} // namespace qorvrbench
