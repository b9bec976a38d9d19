#include "BenchOptions.h"

#include "BenchScenarios.h"

#include <cstring>

namespace qorvrbench {

bool ParseBenchOptions(int argc, char** argv, BenchOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--quick") == 0) {
            options->quick = true;
        } else if (std::strcmp(argument, "--json") == 0) {
            options->json = true;
        } else if (std::strcmp(argument, "--trace") == 0) {
            options->trace = true;
        } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            options->help = true;
        } else if (std::strcmp(argument, "--scenario") == 0) {
            if (i + 1 >= argc) {
                *error = "--scenario needs a scenario name";
                return false;
            }
            const char* name = argv[++i];
            if (!FindScenario(name)) {
                *error = std::string("unknown scenario '") + name + "'";
                return false;
            }
            options->scenarios.push_back(name);
        } else {
            *error = std::string("unknown option '") + argument + "'";
            return false;
        }
    }
    return true;
}

void PrintBenchHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: qorvr-bench [--quick] [--json] [--trace] [--scenario NAME]...\n"
                 "\n"
                 "Measures the whole road of device records on this machine, from a daemon\n"
                 "to the host, and compares it in the same run with a raw TCP baseline that\n"
                 "sends the same bytes per record and per answer with plain sockets. The\n"
                 "bench starts what it needs itself (broker, daemons, host) and stops it\n"
                 "again; it runs qorvr-broker and qorvr-simdaemon from its own folder.\n"
                 "Figures that cannot be measured yet are shown as n/a (null in JSON)\n"
                 "with the reason.\n"
                 "\n"
                 "Options:\n"
                 "  --quick          run every scenario briefly (a few seconds in all); the\n"
                 "                   figures are rough, for a check that everything runs\n"
                 "  --json           print one JSON object with every figure instead of the\n"
                 "                   table, to compare runs\n"
                 "  --scenario NAME  run only that scenario (repeatable)\n"
                 "  --trace          let the trace lines of the bench's own daemons and host\n"
                 "                   links through to standard error (dropped otherwise)\n"
                 "  -h, --help       show this help and exit\n"
                 "\n"
                 "Scenarios:\n");
    for (const BenchScenario& scenario : BenchScenarios())
        std::fprintf(out, "  %-12s %s\n", scenario.name, scenario.summary);
    std::fprintf(out,
                 "\n"
                 "Progress goes to standard error. Exit status: 0 when every scenario ran or\n"
                 "reported why it cannot run yet, 1 when a measurement failed, 2 on a bad\n"
                 "command line.\n");
}

} // namespace qorvrbench
