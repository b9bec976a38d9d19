// qorvr-bench: measures the road of device records on this machine against a
// raw TCP baseline of the same bytes, in one run.

#include "BenchOptions.h"
#include "BenchReport.h"
#include "BenchRoad.h"
#include "BenchScenarios.h"
#include "QORTrace.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qorvrbench;

namespace {

void DescribeMachine(BenchNode& report, bool quick)
{
    report.SetText("program", "qorvr-bench");
    // Bumped when the keys of the JSON change, so that comparisons of runs
    // notice it.
    report.SetNumber("format", 1);
    report.SetText("mode", quick ? "quick" : "full");
    report.SetNumber("cpus", static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)), "cpus");
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1)
        report.SetNumber("load_average", load[0], "load average (1 min)", 2);
    else
        report.SetNull("load_average", "load average (1 min)");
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
    // A peer that goes away must fail a write, not end the bench.
    ::signal(SIGPIPE, SIG_IGN);
    // The daemons and host links of the bench run in this process: their
    // trace lines would bury the progress lines.
    if (!options.trace)
        QORTrace::SetCaptureHook([](const char*, const char*) {}, false);

    BenchSettings settings = SettingsFor(options.quick);
    BenchNode report;
    DescribeMachine(report, options.quick);
    BenchNode& scenarios = report.Child("scenarios");
    bool failed = false;
    for (const BenchScenario* scenario : ChosenScenarios(options)) {
        BenchNode& node = scenarios.Child(scenario->name, scenario->title);
        scenario->run(settings, node);
        const BenchNode::Entry* status = node.Find("status");
        if (status && status->text == kStatusFailed) {
            failed = true;
            Progress("%s failed: %s", scenario->name, node.GetReason().c_str());
        }
    }

    StopRunBroker();

    std::string out = options.json ? report.ToJson() + "\n" : RenderTable(report);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
