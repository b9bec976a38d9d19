// qorvr-replay: serves a recording (XDF, or the JSON lines of qorvr-monitor
// watch --json) as daemons, one per recorded device, with its timing.

#include "QorvrProgramOptions.h"
#include "ReplaySession.h"

#include <cstdio>
#include <string>

namespace {

// Given to the shared option helpers, so that their messages carry this program's name.
const char* const kProgram = "qorvr-replay";

// Takes the output as a parameter because TakeCommonOption is handed this function and calls for
// the text itself.
void PrintHelp(FILE* out)
{
    // The whole text is one format string: the three %s near its end take the three arguments in
    // that order, and a literal percent sign would have to be doubled. Descriptions start after 21
    // characters, the same number that CommonOptionsHelp gets. Its temporary string lives until
    // fprintf returns.
    std::fprintf(out,
                 "Usage: qorvr-replay FILE [--speed X] [--loop] [--name-prefix P] [--salvage] [--port N]\n"
                 "                         [--broker HOST[:PORT]] [--advertise HOST]\n"
                 "                         [--token-file PATH]\n"
                 "\n"
                 "Serves a recording as device daemons, one per recorded device, named as\n"
                 "recorded, each with the recorded kinds (names, numbers and counts). The\n"
                 "samples go out with their recorded relative timing, in their recorded order\n"
                 "across devices, from the moment the first host starts a stream.\n"
                 "FILE is an XDF file (from qorvr-record or another program) or the JSON lines\n"
                 "of qorvr-monitor watch --json. Streams of other programs become a kind named\n"
                 "by their type (Data when none) on a device named by their name; integer\n"
                 "formats give integers, the others doubles; string (marker) streams give one\n"
                 "integer, the marker's index in a table printed at start.\n"
                 "\n"
                 "Options:\n"
                 "  --speed X          X times the recorded speed; 0: as fast as hosts take them\n"
                 "  --loop             start again at the end, until stopped\n"
                 "  --name-prefix P    put P before every device name\n"
                 "  --salvage          serve what comes before the damage in a damaged file\n"
                 "  --port N           the broker's port (1-65535); overrides QORDeviceBroker\n"
                 "  --broker HOST[:PORT]\n"
                 "                     the broker on another machine (an IPv6 address as\n"
                 "                     [ADDRESS]:PORT); without it, the environment variable\n"
                 "                     QORVRBroker, else this machine\n"
                 "%s%s%s"
                 "\n"
                 "At the end of the recording (without --loop) the devices disappear: every\n"
                 "stream gets its end marker and the daemons undeclare. SIGINT and SIGTERM do\n"
                 "the same at once. Exit status: 0 when done, 1 when the file cannot be served\n"
                 "or no broker takes or lists the devices, 2 for bad options or a token file\n"
                 "that cannot be used.\n",
                 qorvrprogram::kAdvertiseHelp, qorvrprogram::kTokenFileHelp, qorvrprogram::CommonOptionsHelp(21).c_str());
}

// The result is passed straight on by ParseOptions. main turns anything but 0 and 1 into exit
// status 2, so it must be neither of these.
int BadOption(const std::string& message)
{
    return qorvrprogram::ReportBadOption(kProgram, message);
}

// 0 when parsed, 1 when help or the version was shown, 2 on a bad argument (reported).
int ParseOptions(int argc, char** argv, ReplayOptions* options)
{
    // Goes from left to right and stops at the first error or at a help request, so a bad option
    // before --help is reported and no help is shown.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        const qorvrprogram::CommonOption common = qorvrprogram::TakeCommonOption(kProgram, argument, PrintHelp);
        if (common == qorvrprogram::CommonOption::kShown)
            return 1;
        if (common == qorvrprogram::CommonOption::kTaken)
            continue;
        // Anything without two leading dashes is the recording, including a word with a single
        // dash. A second one is refused rather than replacing the first.
        if (argument.rfind("--", 0) != 0) {
            if (!options->path.empty())
                return BadOption("one recording at a time ('" + argument + "' is a second one)");
            options->path = argument;
            continue;
        }
        std::string value;
        // An inline value is taken off argument here, because the comparisons below need the bare
        // name.
        const bool valueGiven = qorvrprogram::SplitInlineValue(&argument, &value);
        if (argument == "--loop" || argument == "--salvage") {
            if (valueGiven)
                return BadOption(argument + " takes no value");
            (argument == "--loop" ? options->loop : options->salvage) = true;
            continue;
        }
        // This list and the chain of branches below belong together: the last branch takes
        // whatever is left to be --port. A new option with a value needs a place in both, or it
        // would be parsed as a port.
        if (argument != "--speed" && argument != "--name-prefix" && argument != "--port" && argument != "--broker" &&
            argument != qorvrprogram::kAdvertiseOption && argument != qorvrprogram::kTokenFileOption)
            return qorvrprogram::ReportUnknownOption(kProgram, argument);
        // The next argument is taken only when no inline value was given; otherwise it would be
        // lost as an option of its own. i goes by pointer so that the loop can continue after the
        // value.
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportMissingValue(kProgram, argument);
        std::string error;
        if (argument == qorvrprogram::kTokenFileOption) {
            options->tokenFile = value;
        } else if (argument == "--speed") {
            // 0 is a valid speed, and the upper limit is 1e6. The number is written into options
            // before its range is checked, which does no harm because a failure ends the program.
            if (!qorvrprogram::ParseFiniteDouble(value, &options->speed) || options->speed < 0.0 ||
                options->speed > 1e6)
                return BadOption("--speed takes a factor of 0 or more (0: as fast as hosts take them)");
        } else if (argument == "--name-prefix") {
            options->namePrefix = value;
        } else if (argument == "--broker") {
            if (!qorvrprogram::ParseBrokerOption(value, &options->broker, &error))
                return BadOption(error);
        } else if (argument == qorvrprogram::kAdvertiseOption) {
            if (!qorvrprogram::ParseAdvertiseOption(value, &options->advertise, &error))
                return BadOption(error);
        } else if (!qorvrprogram::ParseBrokerPortOption(value, &options->port, &error)) {
            return BadOption(error);
        }
    }
    // Checked after the loop, since the recording may stand before, between or after the options.
    if (options->path.empty())
        return BadOption("a recording to replay is needed");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    ReplayOptions options;
    const int parsed = ParseOptions(argc, argv, &options);
    // A result of 1 means that help or the version was shown, which is a success for the caller.
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    qorvrprogram::BrokerAddress applied;
    // Must run before the session: that one never looks at options.port or options.tokenFile, so
    // both take effect only through this call. A nonzero result is used as the exit status.
    if (int bad = qorvrprogram::ApplyHostSettings(kProgram, options.broker, options.port, options.tokenFile, &applied))
        return bad;
    // The session copies the options when it is constructed, so the settled broker address has to
    // be in place by then.
    options.broker = applied;
    return ReplaySession(options).Run();
}
