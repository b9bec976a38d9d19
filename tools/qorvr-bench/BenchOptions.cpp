// qorvr-bench's command line and its help.

#include "BenchOptions.h"

#include "BenchScenarios.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qorvrbench {

namespace {

// A day at most: a soak is stopped by its length, not by a signal.
constexpr double kLongestSoakMinutes = 24 * 60;

// Writes minutes only on success, so a refused text leaves the default in place. Fractions pass:
// "0.5" is half a minute. The upper limit itself is allowed, so "1440" is taken and "1441"
// refused.
bool ParseMinutes(const char* text, double* minutes)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an older error would otherwise
    // be taken for this one.
    errno = 0;
    double value = std::strtod(text, &end);
    // end == text catches a text without a number, and *end catches anything left over, as in
    // "5x". strtod also reads "nan" and "inf"; NaN would pass both range comparisons, which are
    // false for it, so isfinite is needed.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0 ||
        value > kLongestSoakMinutes)
        return false;
    *minutes = value;
    return true;
}

} // namespace

// Options are written as they are read, so after a false return they may be partly filled in and
// should not be used. --help does not end the reading: a bad option after it still fails.
bool ParseBenchOptions(int argc, char** argv, BenchOptions* options, std::string* error)
{
    bool minutesGiven = false;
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
            // Without this test a trailing --scenario would read past the last argument.
            if (i + 1 >= argc) {
                *error = "option '--scenario' needs a value";
                return false;
            }
            // Moving i here uses up the value, so the loop does not read it as an option next.
            const char* name = argv[++i];
            // The name is looked up now, so a misspelled scenario is a command line error and not
            // a failure in the middle of a run.
            if (!FindScenario(name)) {
                *error = std::string("option '--scenario' takes a scenario name, not '") + name + "'";
                return false;
            }
            // Names are not checked for repeats: one given twice is in the list twice.
            options->scenarios.push_back(name);
        } else if (std::strcmp(argument, "--soak") == 0) {
            options->soak = true;
        } else if (std::strcmp(argument, "--soak-minutes") == 0) {
            if (i + 1 >= argc) {
                *error = "option '--soak-minutes' needs a value";
                return false;
            }
            // The value is read through i + 1 and i moves only afterwards, so the message below
            // can still quote the refused text.
            if (!ParseMinutes(argv[i + 1], &options->soakMinutes)) {
                *error = std::string("option '--soak-minutes' takes a number of minutes above 0 (at most a day), not '") +
                         argv[i + 1] + "'";
                return false;
            }
            ++i;
            minutesGiven = true;
        } else {
            *error = std::string("unknown option '") + argument + "'";
            return false;
        }
    }
    // Both rules on combinations wait until the whole line is read, so the order of the options
    // does not matter. The flag is needed because soakMinutes starts at 30, and its value alone
    // cannot show whether the option was given.
    if (minutesGiven && !options->soak) {
        *error = "--soak-minutes goes with --soak";
        return false;
    }
    // --json and --trace are not refused here, as they go with the soak as well as with the
    // scenarios.
    if (options->soak && (options->quick || !options->scenarios.empty())) {
        *error = "--soak runs alone: no --quick or --scenario with it";
        return false;
    }
    return true;
}

void PrintBenchHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: qorvr-bench [--quick] [--json] [--trace] [--scenario NAME]...\n"
                 "       qorvr-bench --soak [--soak-minutes N] [--json] [--trace]\n"
                 "\n"
                 "Measures the whole road of device records on this machine, from a daemon\n"
                 "to the host, and compares it in the same run with a raw TCP baseline that\n"
                 "sends the same bytes per record and per answer with plain sockets. The\n"
                 "bench starts what it needs itself (broker, daemons, host) and stops it\n"
                 "again; it runs qorvr-broker and qorvr-simdaemon from its own folder.\n"
                 "Figures that could not be measured are shown as n/a (null in JSON)\n"
                 "with the reason.\n"
                 "\n"
                 "Options:\n"
                 "  --quick          run every scenario briefly (a few seconds in all); the\n"
                 "                   figures are rough, for a check that everything runs\n"
                 "  --json           print one JSON object with every figure instead of the\n"
                 "                   table, to compare runs\n"
                 "  --scenario NAME  run only that scenario (repeatable)\n"
                 "  --soak           instead of the scenarios, stream 4 qorvr-simdaemon\n"
                 "                   Counters at 1000 Hz into one host for a long time,\n"
                 "                   checking every sequence for lost or disordered values\n"
                 "                   and reading the host's resident size at the start and\n"
                 "                   the end; a progress line each minute\n"
                 "  --soak-minutes N how long the soak runs (default 30; fractions allowed)\n"
                 "  --trace          let the trace lines of the bench's own daemons and host\n"
                 "                   links through to standard error (dropped otherwise)\n"
                 "  --version        print the version and exit\n"
                 "  -h, --help       show this help and exit\n"
                 "\n"
                 "Scenarios:\n");
    // The scenarios come from the same table that is run, so a new one shows up in the help by
    // itself. Names are padded to 12 characters; a longer one is printed whole and pushes its
    // summary to the right.
    for (const BenchScenario& scenario : BenchScenarios())
        std::fprintf(out, "  %-12s %s\n", scenario.name, scenario.summary);
    std::fprintf(out,
                 "\n"
                 "Progress goes to standard error. Exit status: 0 when every scenario ran or\n"
                 "reported why it cannot run yet, 1 when a measurement failed (or the soak\n"
                 "lost a value), 2 on a bad command line.\n");
}

} // namespace qorvrbench
