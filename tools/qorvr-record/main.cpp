// qorvr-record: records the events of the devices the broker knows into an
// XDF file, one stream per kind, as it goes.

#include "KindSpec.h"
#include "QorvrProgramOptions.h"
#include "RecordSession.h"

#include "QORBrokerPort.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads the command line into a RecordOptions, applies the broker settings and runs one
// RecordSession with it. ParseOptions answers with a small code that main turns into the exit
// status, so help and a bad argument both end the program before any connection is tried. Errors
// in the arguments go through the shared qorvrprogram reporters, under this program name. The
// settings must be applied before the session runs, because the session creates its host without
// passing an address.
const char* const kProgram = "qorvr-record";

// Takes the stream to print to because it is handed to TakeCommonOption as a callback.
void PrintHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: qorvr-record -o FILE.xdf [--duration SECONDS] [--count N] [--port N]\n"
                 "                    [--broker HOST[:PORT]] [--token-file PATH]\n"
                 "                    [DEVICE/KIND[#NUMBER] ...]\n"
                 "\n"
                 "Records the events of the kinds named (number 1 when none is given), or of\n"
                 "every kind of every device, into an XDF file: one stream per kind, named\n"
                 "DEVICE/KIND#NUMBER, its values as double64 channels (the integers, then the\n"
                 "booleans as 0 or 1, then the doubles), stamped with the host's arrival time\n"
                 "in seconds of the monotonic clock. The file is written as events come and\n"
                 "flushed at least once a second, so a recorder that is killed leaves a file\n"
                 "readable up to its last whole chunk.\n"
                 "\n"
                 "Options:\n"
                 "  -o, --output FILE  the file to write (created, or replaced)\n"
                 "  --duration SECS    stop after that many seconds (decimals allowed)\n"
                 "  --count N          stop after N events\n"
                 "  --port N           the broker's port (1-65535); overrides QORDeviceBroker\n"
                 "%s%s%s"
                 "\n"
                 "It stops on SIGINT (Ctrl-C) or SIGTERM too, and then writes every stream's\n"
                 "footer. A device that is lost ends its streams; the others go on. A line of\n"
                 "progress goes to standard error when it is a terminal.\n"
                 "Exit status: 0 when done, 1 when no broker answers, a named kind does not\n"
                 "exist or the file cannot be written, 2 for bad options or a token file that\n"
                 "cannot be used.\n",
                 qorvrprogram::BrokerOptionHelp(21).c_str(), qorvrprogram::kTokenFileHelp,
                 qorvrprogram::CommonOptionsHelp(21).c_str());
}

int BadOption(const std::string& message)
{
    return qorvrprogram::ReportBadOption(kProgram, message);
}

// 0 when parsed, 1 when help or the version was shown, 2 on a bad argument (reported).
int ParseOptions(int argc, char** argv, RecordOptions* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // The common options are tried first; one that is taken here never reaches the checks
        // below.
        const qorvrprogram::CommonOption common = qorvrprogram::TakeCommonOption(kProgram, argument, PrintHelp);
        if (common == qorvrprogram::CommonOption::kShown)
            return 1;
        if (common == qorvrprogram::CommonOption::kTaken)
            continue;
        // Whatever does not begin with a dash is a kind, an empty argument included, and
        // KindSpec::Parse decides whether it is valid. Kinds add up, while an option given twice
        // keeps its last value.
        if (argument.rfind("-", 0) != 0) {
            KindSpec spec;
            std::string error;
            if (!KindSpec::Parse(argument, &spec, &error))
                return BadOption(error);
            options->kinds.push_back(spec);
            continue;
        }
        std::string value;
        // Cuts an inline value off the argument, so that from here on argument holds the bare
        // option name.
        const bool valueGiven = qorvrprogram::SplitInlineValue(&argument, &value);
        // Folds the short form into the long one, which leaves a single name for the comparisons
        // and messages below.
        if (argument == "-o")
            argument = "--output";
        // Comes before a value is asked for, so a mistyped option at the end of the line is
        // reported as unknown and not as lacking a value. A new option needs both a name in this
        // list and a branch below: without the branch, it would fall into the last one and be read
        // as a duration.
        if (argument != "--output" && argument != "--port" && argument != "--broker" && argument != "--count" &&
            argument != "--duration" && argument != qorvrprogram::kTokenFileOption)
            return qorvrprogram::ReportUnknownOption(kProgram, argument);
        // The index is passed by address so that a value taken from the next argument is not read
        // again by the loop as a kind.
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportMissingValue(kProgram, argument);
        long number = 0;
        std::string error;
        if (argument == qorvrprogram::kTokenFileOption) {
            options->tokenFile = value;
        } else if (argument == "--output") {
            // An empty value counts as given, so it has to be refused here to get its own message.
            if (value.empty())
                return BadOption("--output takes a file name");
            options->path = value;
        } else if (argument == "--port") {
            if (!qorvrprogram::ParseBrokerPortOption(value, &options->port, &error))
                return BadOption(error);
        } else if (argument == "--broker") {
            if (!qorvrprogram::ParseBrokerOption(value, &options->broker, &error))
                return BadOption(error);
        } else if (argument == "--count") {
            // A long is 32 bits on Windows: at most its largest value there.
            constexpr long kMostEvents = static_cast<long>(std::min<long long>(1000000000000LL, LONG_MAX));
            // The lower limit is 1 because a count of 0 in RecordOptions means no limit, and would
            // record without end instead of stopping.
            if (!qorvrprogram::ParseLongInRange(value, 1, kMostEvents, &number))
                return BadOption("--count takes a number of events, 1 or more");
            options->count = number;
        } else if (!qorvrprogram::ParseFiniteDouble(value, &options->duration) || options->duration <= 0.0 ||
                   options->duration > 1e7) {
            // Reached for text that is no finite number, for 0 or less, and for more than 1e7. So
            // 2.5 and 1e7 pass, while 0 is refused because it stands for no limit in
            // RecordOptions.
            return BadOption("--duration takes a number of seconds above 0");
        }
    }
    // Can be checked only after the loop, as -o may come anywhere among the arguments. A request
    // for help has returned by then and needs no file.
    if (options->path.empty())
        return BadOption("the file to write is needed: -o FILE.xdf");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RecordOptions options;
    const int parsed = ParseOptions(argc, argv, &options);
    // Help or version shown is a success and exits with 0; any other nonzero result becomes 2, the
    // status for bad options.
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    qorvrprogram::BrokerAddress applied;
    // A nonzero result is itself the exit status and ends the program before the file is touched.
    if (int bad = qorvrprogram::ApplyHostSettings(kProgram, options.broker, options.port, options.tokenFile, &applied))
        return bad;
    // The session copies the options and, as a temporary, lives until Run has returned.
    return RecordSession(options).Run();
}
