// The delayed-link scenario's streams on Linux: a daemon on another machine
// (a network namespace) behind a link that delays every packet, beside the
// same stream on loopback in the same run.

#include "BenchDaemon.h"
#include "BenchHost.h"
#include "BenchProcess.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"
#include "DelayedLinkScenario.h"
#include "NetworkLab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qorvrbench {

namespace {

// Machine 0 holds the broker and the host, machine 1 the daemon.
constexpr int kHostMachine = 0;
constexpr int kDaemonMachine = 1;

// Moves the calling thread into a network namespace for the scope: the
// sockets it makes and the threads it starts meanwhile live there. An empty
// name stays where the thread is. The namespaces share the machine's
// monotonic clock, so the daemon's send stamps and the host's arrival times
// compare as on one machine.
class NamespaceScope {
public:
    explicit NamespaceScope(const std::string& name)
    {
        if (name.empty()) {
            _entered = true;
            return;
        }
        _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        _entered = _home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0)
            ::close(target);
    }
    ~NamespaceScope()
    {
        if (_home < 0)
            return;
        if (_entered)
            ::setns(_home, CLONE_NEWNET);
        ::close(_home);
    }
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

    bool Entered() const { return _entered; }

private:
    int _home = -1;
    bool _entered = false;
};

// Where one stream runs: the namespaces of its daemon and its host (empty:
// the bench's own) and the broker host its daemon declares to (empty: this
// machine).
struct Placement {
    std::string daemonNamespace;
    std::string hostNamespace;
    std::string brokerHost;
};

// How the stream goes: pipelined (acknowledged in batches, what a host's main
// loop asks for by default), or classic stop-and-wait, whose rate a link's
// round trip bounds.
enum class Stream { Pipelined, Classic };

// A bench daemon paced at the rate stamps each record; the host's daemon
// connection, found through the broker, hands it to its callback, where the
// arrival is taken: the arrivals give the pacing, arrival less stamp the
// one-way time.
StreamFigures MeasureStream(const Placement& placement, Stream stream, int rateHz, double seconds)
{
    PipeliningScope pipelining(stream == Stream::Pipelined);
    StreamFigures figures;
    static int serial = 0;
    std::string name = "qorvr-bench-delayed-" + std::to_string(++serial);
    std::unique_ptr<BenchDaemon> daemon;
    {
        NamespaceScope inside(placement.daemonNamespace);
        if (!inside.Entered()) {
            figures.error = "cannot enter the daemon's network namespace";
            return figures;
        }
        daemon = std::make_unique<BenchDaemon>(kStampShape, name, static_cast<float>(rateHz));
        if (!placement.brokerHost.empty())
            daemon->SetBrokerHost(placement.brokerHost.c_str());
        if (daemon->StartAndWaitForPort(kBenchStartMilliseconds, &figures.error) <= 0)
            return figures;
    }
    NamespaceScope inside(placement.hostNamespace);
    if (!inside.Entered()) {
        figures.error = "cannot enter the host's network namespace";
        return figures;
    }
    std::string host;
    int port = -1;
    if (!WaitForListedDaemon(name, kBenchStartMilliseconds, &host, &port)) {
        figures.error = "the broker did not list the bench daemon";
        return figures;
    }
    std::vector<long long> arrivals;
    arrivals.reserve(static_cast<size_t>(rateHz * seconds) + 16);
    figures.oneWayMicroseconds.reserve(arrivals.capacity());
    long long span = static_cast<long long>(seconds * 1e6);
    bool malformed = false;
    auto onRecord = [&](const LinkRecord& record) {
        if (record.integerCount != 2) {
            malformed = true;
            return false;
        }
        long long sent = static_cast<long long>(record.integers[0]) * 1000000 + record.integers[1];
        // The first record meets a cold connection, as in the latency runs.
        if (!arrivals.empty())
            figures.oneWayMicroseconds.push_back(static_cast<double>(record.arrivalMicroseconds - sent));
        arrivals.push_back(record.arrivalMicroseconds);
        return record.arrivalMicroseconds - arrivals.front() < span;
    };
    BenchLink link(port, host);
    if (!link.Enumerate(&figures.error) ||
        !link.Stream(onRecord, static_cast<int>(seconds * 2000) + 30000, &figures.error))
        return figures;
    if (malformed) {
        figures.error = "the records did not carry the send time";
        return figures;
    }
    // The last record is the one past the span: the span ends at the one before.
    if (arrivals.size() > 1)
        arrivals.pop_back();
    figures.pacing = EvaluatePacing(arrivals, rateHz);
    figures.error = figures.pacing.error;
    return figures;
}

// The lab's broker: on the host's machine, listening on every address, on the
// port of the run's broker (each namespace has ports of its own), so that the
// daemon and the host find it by the same port as on loopback.
bool StartLabBroker(const qorvrnetlab::NetworkLab& lab, int port, BenchProcess& broker, std::string* error)
{
    std::vector<std::string> command = lab.CommandIn(kHostMachine, BenchProcess::ProgramPath("qorvr-broker"),
                                                     {"--port", std::to_string(port), "--listen", "any"});
    if (!broker.Start(command.front(), {command.begin() + 1, command.end()}, {{"QORVRTrace", "info"}}, error))
        return false;
    if (broker.WaitForNumberAfter("Starting broker. Port number= ", kBenchStartMilliseconds) != port) {
        *error = "the broker on the host's machine did not start: " + broker.StderrTail();
        return false;
    }
    return true;
}

} // namespace

void RunAcrossDelayedLink(const BenchSettings& settings, BenchNode& node)
{
    qorvrnetlab::NetworkLab lab;
    std::string reason;
    if (!lab.Create(2, &reason)) {
        SetStatus(node, kStatusNotAvailable, reason);
        return;
    }
    if (!lab.DelayLink(kDaemonMachine, kDelayMilliseconds, kDelayJitterMilliseconds)) {
        SetStatus(node, kStatusNotAvailable, "no delayed link: " + lab.Errors());
        return;
    }
    std::string error;
    int port = RunBrokerPort(&error);
    BenchProcess broker;
    if (port <= 0 || !StartLabBroker(lab, port, broker, &error)) {
        SetStatus(node, kStatusFailed, error);
        return;
    }

    const Placement loopback;
    const Placement delayed{lab.Name(kDaemonMachine), lab.Name(kHostMachine), lab.Address(kHostMachine)};
    std::string failure;
    for (int rate : kRates) {
        std::string hz = std::to_string(rate);
        Progress("delayed_link: on loopback at %d Hz for %.1f s", rate, settings.pacingSeconds);
        StreamFigures near = MeasureStream(loopback, Stream::Pipelined, rate, settings.pacingSeconds);
        SetColumn(node.Child("loopback_" + hz), &near);
        Progress("delayed_link: across a link of %d +- %d ms at %d Hz for %.1f s", kDelayMilliseconds,
                 kDelayJitterMilliseconds, rate, settings.pacingSeconds);
        StreamFigures far = MeasureStream(delayed, Stream::Pipelined, rate, settings.pacingSeconds);
        SetColumn(node.Child("delayed_" + hz), &far);
        if (near.pacing.ok && far.pacing.ok)
            node.SetNumber("added_p50_us_" + hz,
                           Summarize(far.oneWayMicroseconds).p50 - Summarize(near.oneWayMicroseconds).p50,
                           "one-way p50 added by the link at " + hz + " Hz, us", 1);
        if (!near.pacing.ok)
            failure += "loopback at " + hz + " Hz: " + near.error + "; ";
        if (!far.pacing.ok)
            failure += "delayed link at " + hz + " Hz: " + far.error + "; ";
    }
    // A classic stream waits for each answer: across the link it cannot
    // outrun one record per round trip. Shown, not failed on.
    Progress("delayed_link: a classic stream across the link at 1000 Hz for %.1f s", settings.pacingSeconds);
    StreamFigures classic = MeasureStream(delayed, Stream::Classic, 1000, settings.pacingSeconds);
    SetColumn(node.Child("delayed_1000_classic"), &classic);
    if (!classic.pacing.ok)
        failure += "classic stream across the link: " + classic.error + "; ";
    broker.Stop(kBenchStartMilliseconds);
    if (failure.empty())
        SetStatus(node, kStatusMeasured);
    else
        SetStatus(node, kStatusFailed, failure.substr(0, failure.size() - 2));
}

} // namespace qorvrbench
