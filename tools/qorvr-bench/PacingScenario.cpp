// The pacing scenario: achieved rate and interval jitter of a paced daemon.

#include "BenchProcess.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "BenchStats.h"

#include <string>
#include <vector>

namespace qorvrbench {

namespace {

// qorvr-simdaemon itself, paced at the rate (its one kind, the counter), read
// by the host's daemon connection for the given time.
PacingFigures MeasureSimDaemon(int rateHz, double seconds)
{
    PacingFigures failed;
    // A port of zero or less ends the measurement before any daemon is started, since the daemon
    // is later looked up by its listing.
    if (RunBrokerPort(&failed.error) <= 0)
        return failed;
    // The rate is part of the name, so the wait below looks for this rate's daemon and not the
    // other's: 90 gives qorvr-bench-pacing-90.
    std::string name = "qorvr-bench-pacing-" + std::to_string(rateHz);
    BenchProcess daemon;
    std::vector<std::string> arguments = {"--name", name, "--rate", std::to_string(rateHz), "--kinds", "counter",
                                          "--host", "localhost"};
    if (!daemon.Start(BenchProcess::ProgramPath("qorvr-simdaemon"), arguments, {}, &failed.error))
        return failed;
    std::string host;
    int port = -1;
    if (!WaitForListedDaemon(name, kBenchStartMilliseconds, &host, &port)) {
        failed.error = "qorvr-simdaemon did not declare itself: " + daemon.StderrTail();
        return failed;
    }

    std::vector<long long> arrivals;
    // Room for the expected records plus a few, so that the vector need not grow while arrivals
    // are being timed: 1000 Hz for 2 s reserves 2016.
    arrivals.reserve(static_cast<size_t>(rateHz * seconds) + 16);
    long long span = static_cast<long long>(seconds * 1e6);
    // The span counts from the first arrival, not from the daemon's start. Each record is stored
    // before the test, so the one that reaches the span is in the list too when the callback
    // returns false.
    auto onRecord = [&](const LinkRecord& record) {
        arrivals.push_back(record.arrivalMicroseconds);
        return record.arrivalMicroseconds - arrivals.front() < span;
    };
    BenchLink link(port, host);
    if (!link.Enumerate(&failed.error) ||
        !link.Stream(onRecord, static_cast<int>(seconds * 2000) + 30000, &failed.error))
        return failed;
    // The last record is the one past the span: the span ends at the one before.
    if (arrivals.size() > 1)
        arrivals.pop_back();
    daemon.Stop(kBenchStartMilliseconds);
    return EvaluatePacing(arrivals, rateHz);
}

} // namespace

// Measures the rates one after the other, each with a daemon of its own. A rate that fails does
// not stop the next one, but it makes the whole scenario failed.
void RunPacingScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds", settings.pacingSeconds, "seconds per rate", 2);
    node.SetText("daemon", "qorvr-simdaemon --kinds counter");
    static const int rates[] = {90, 1000};
    std::string failure;
    for (int rate : rates) {
        BenchNode& column = node.Child("hz_" + std::to_string(rate), std::to_string(rate) + " Hz");
        column.SetNumber("target_hz", rate, "target Hz");
        Progress("pacing: qorvr-simdaemon at %d Hz for %.1f s", rate, settings.pacingSeconds);
        PacingFigures pacing = MeasureSimDaemon(rate, settings.pacingSeconds);
        if (pacing.ok) {
            column.SetNumber("records", static_cast<double>(pacing.records), "records");
            column.SetNumber("achieved_hz", pacing.achievedHz, "achieved Hz", 2);
            column.SetNumber("error_percent", pacing.errorPercent, "error %", 3);
            column.SetNumber("jitter_p99_us", pacing.jitterP99Microseconds, "interval jitter p99 us", 0);
        } else {
            // The same keys as in the measured branch, so a column keeps its shape when its rate
            // fails.
            column.SetNull("records", "records");
            column.SetNull("achieved_hz", "achieved Hz");
            column.SetNull("error_percent", "error %");
            column.SetNull("jitter_p99_us", "interval jitter p99 us");
            // Holds one reason: if both rates fail, the status names the 1000 Hz one.
            failure = std::to_string(rate) + " Hz: " + pacing.error;
        }
    }
    if (failure.empty())
        SetStatus(node, kStatusMeasured);
    else
        SetStatus(node, kStatusFailed, failure);
}

} // namespace qorvrbench
