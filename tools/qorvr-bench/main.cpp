// qorvr-bench: measures the road of device records on this machine against a
// raw TCP baseline of the same bytes, in one run.

#include "BenchMachine.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "QORApplication.h"
#include "QORTrace.h"
#include "QorvrProgramOptions.h"
#include "StopSignals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qorvrbench;

namespace {

// The load average now; null where the system has none, the report then
// saying why.
void SetLoadAverage(BenchNode& report, const char* key, const char* label)
{
    double load = 0.0;
    std::string reason;
    if (OneMinuteLoadAverage(&load, &reason)) {
        report.SetNumber(key, load, label, 2);
        return;
    }
    report.SetNull(key, label);
    if (!reason.empty())
        report.SetText("reason", reason, "note");
}

void DescribeMachine(BenchNode& report, const char* mode)
{
    report.SetText("program", "qorvr-bench");
    // Bumped when the keys of the JSON change, so that comparisons of runs
    // notice it.
    report.SetNumber("format", 2);
    report.SetText("mode", mode);
    report.SetNumber("cpus", static_cast<double>(OnlineCpuCount()), "cpus");
    report.SetText("cpu_model", CpuModel(), "cpu model");
    SetLoadAverage(report, "load_average", "load average at the start (1 min)");
}

std::vector<const BenchScenario*> ChosenScenarios(const BenchOptions& options)
{
    std::vector<const BenchScenario*> chosen;
    if (options.scenarios.empty()) {
        for (const BenchScenario& scenario : BenchScenarios())
            chosen.push_back(&scenario);
        return chosen;
    }
    for (const std::string& name : options.scenarios) {
        const BenchScenario* scenario = FindScenario(name);
        bool already = false;
        for (const BenchScenario* taken : chosen)
            already = already || taken == scenario;
        if (!already)
            chosen.push_back(scenario);
    }
    return chosen;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (qorvrprogram::IsVersionOption(argv[i]))
            return qorvrprogram::PrintVersion("qorvr-bench");
    BenchOptions options;
    std::string error;
    if (!ParseBenchOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qorvr-bench: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        PrintBenchHelp(stdout);
        return 0;
    }
    // The bench chooses its own broker ports: QORDeviceBroker is not read.
    if (int bad = qorvrprogram::CheckEnvironment("qorvr-bench", true))
        return bad;
    // A peer that goes away must fail a write, not end the bench.
    qorvrprogram::IgnoreBrokenPipe();
    // The daemons and host links of the bench run in this process: their
    // trace lines would bury the progress lines.
    if (!options.trace)
        QORTrace::SetCaptureHook([](const char*, const char*) {}, false);
    else
        QORTrace::SetLevel(QORTraceLevel::Debug);

    // The bench is a host application too: the device manager and the
    // dispatchers of the host roads live on this thread's main loop.
    QORApplication application("qorvr-bench");
    BenchNode report;
    DescribeMachine(report, options.soak ? "soak" : options.quick ? "quick" : "full");
    BenchNode& scenarios = report.Child("scenarios");
    bool failed = false;
    if (options.soak) {
        BenchNode& node = scenarios.Child("soak", "Soak: 4 daemons at 1000 Hz into one host");
        RunSoak(options.soakMinutes, node);
        const BenchNode::Entry* status = node.Find("status");
        failed = status && status->text == kStatusFailed;
    } else {
        BenchSettings settings = SettingsFor(options.quick);
        for (const BenchScenario* scenario : ChosenScenarios(options)) {
            BenchNode& node = scenarios.Child(scenario->name, scenario->title);
            scenario->run(settings, node);
            const BenchNode::Entry* status = node.Find("status");
            if (status && status->text == kStatusFailed) {
                failed = true;
                Progress("%s failed: %s", scenario->name, node.GetReason().c_str());
            }
        }
    }
    SetLoadAverage(report, "load_average_end", "load average at the end (1 min)");

    StopRunBroker();

    std::string out = options.json ? report.ToJson() + "\n" : RenderTable(report);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
