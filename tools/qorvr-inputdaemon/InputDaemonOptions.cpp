// Parsing qorvr-inputdaemon's options.

#include "InputDaemonOptions.h"

#include "QORBrokerPort.h"
#include "QorvrProgramOptions.h"

namespace {

// Reads the command line into an InputDaemonOptions. Parse walks the arguments once: the options
// common to the programs first, then the plain flags, then the options with a value, which
// ParseValue checks and stores. CheckCombination runs after the last argument, as it needs the
// whole line. The helpers return an error text, empty for success, and Parse hands a non-empty one
// to ReportBadOption and returns its result.
const char* const kProgram = "qorvr-inputdaemon";

// Parse asks this before it takes a value, so an unknown option never swallows the argument after
// it. A new option with a value must be added here and in ParseValue: missing here it is refused
// as unknown, missing there it is accepted without effect.
bool TakesValue(const std::string& option)
{
    for (const char* known : {"--device", "--match", "--replay", "--speed", "--name", "--host", "--broker", "--rate",
                              "--port", qorvrprogram::kAdvertiseOption, qorvrprogram::kTokenFileOption}) {
        if (option == known)
            return true;
    }
    return false;
}

std::string SetSource(InputDaemonOptions* options, InputDaemonOptions::Source source, const std::string& value)
{
    // A second source is refused even when the same option is repeated, so "--device A --device B"
    // fails and A stays stored.
    if (options->source != InputDaemonOptions::Source::kNone)
        return "give one of --device, --match and --replay";
    if (value.empty())
        return "--device, --match and --replay take a non-empty value";
    options->source = source;
    options->target = value;
    return "";
}

// Stores one option's value. Repeating --speed, --name, --host, --rate or the token file option is
// allowed and the last value wins: "--rate 10 --rate 20" leaves 20.
std::string ParseValue(const std::string& option, const std::string& value, InputDaemonOptions* options)
{
    using Source = InputDaemonOptions::Source;
    // Filled by the broker, port and advertise parsers, whose failures show only through this
    // text; the other branches return their message directly.
    std::string error;
    double number = 0.0;
    if (option == "--device")
        return SetSource(options, Source::kDevice, value);
    if (option == "--match")
        return SetSource(options, Source::kMatch, value);
    if (option == "--replay")
        return SetSource(options, Source::kReplay, value);
    if (option == "--speed") {
        // 0 is refused and 1000 is still accepted.
        if (!qorvrprogram::ParseFiniteDouble(value, &number) || number <= 0.0 || number > 1000.0)
            return "--speed takes a factor above 0, at most 1000";
        options->speed = number;
    } else if (option == "--name") {
        // The length is counted in bytes, so a letter that takes two bytes in UTF-8 counts twice.
        // The message repeats the limit as a number and must change along with kLongestName.
        if (value.empty() || value.size() > InputDaemonOptions::kLongestName)
            return "--name takes 1 to 63 characters";
        options->name = value;
    } else if (option == "--host") {
        // Here too the number in the message has to follow the constant, kLongestHost.
        if (value.empty() || value.size() > InputDaemonOptions::kLongestHost)
            return "--host takes 1 to 127 characters";
        options->host = value;
    } else if (option == "--rate") {
        // Unlike --speed, 0 is accepted; it equals the default, with which changes are not merged.
        if (!qorvrprogram::ParseFiniteDouble(value, &number) || number < 0.0 || number > 1e6)
            return "--rate takes a number of records per second, 0 or more";
        options->rate = static_cast<float>(number);
    } else if (option == "--broker") {
        qorvrprogram::ParseBrokerOption(value, &options->broker, &error);
    } else if (option == "--port") {
        qorvrprogram::ParseBrokerPortOption(value, &options->port, &error);
    } else if (option == qorvrprogram::kAdvertiseOption) {
        qorvrprogram::ParseAdvertiseOption(value, &options->advertise, &error);
    } else if (option == qorvrprogram::kTokenFileOption) {
        // Only the path is stored; the file is not opened while parsing.
        options->tokenFile = value;
    }
    return error;
}

// Takes speedGiven separately because the stored speed cannot tell "--speed 1" from the default of
// 1.0.
std::string CheckCombination(const InputDaemonOptions& options, bool speedGiven)
{
    using Source = InputDaemonOptions::Source;
    // --list is the one option that may stand without a source.
    if (options.source == Source::kNone && !options.list)
        return "give --device PATH, --match TEXT, --replay FILE or --list";
    // This holds with --list as well: "--list --loop" is refused unless --replay is there too.
    if ((speedGiven || options.loop) && options.source != Source::kReplay)
        return "--speed and --loop go with --replay";
    return "";
}

} // namespace

// Values are stored as they are met, so after a result other than 0 the options may be partly
// filled and should not be used.
int InputDaemonOptions::Parse(int argc, char** argv, InputDaemonOptions* options)
{
    bool speedGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const qorvrprogram::CommonOption common = qorvrprogram::TakeCommonOption(kProgram, option, PrintHelp);
        // Parsing ends here at once, so arguments after the one that showed something are not
        // checked.
        if (common == qorvrprogram::CommonOption::kShown)
            return 1;
        if (common == qorvrprogram::CommonOption::kTaken)
            continue;
        // The flags are compared with the whole argument, before an inline value is split off, so
        // "--list=x" does not match and is refused below as an unknown option.
        if (option == "--list" || option == "--loop") {
            (option == "--list" ? options->list : options->loop) = true;
            continue;
        }
        std::string value;
        // From here on the option holds the bare name, which TakesValue and ParseValue compare
        // exactly.
        bool valueGiven = qorvrprogram::SplitInlineValue(&option, &value);
        if (!TakesValue(option))
            return qorvrprogram::ReportBadOption(kProgram, "unknown option '" + option + "'");
        // The next argument is taken only when no inline value was given. The index is passed by
        // address so that the loop moves past the argument used as a value.
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportBadOption(kProgram, "'" + option + "' needs a value");
        speedGiven = speedGiven || option == "--speed";
        std::string error = ParseValue(option, value, options);
        if (!error.empty())
            return qorvrprogram::ReportBadOption(kProgram, error);
    }
    // Checked only now because options may come in any order: "--loop --replay FILE" is valid
    // although --loop comes first.
    std::string error = CheckCombination(*options, speedGiven);
    return error.empty() ? 0 : qorvrprogram::ReportBadOption(kProgram, error);
}

void InputDaemonOptions::PrintHelp(FILE* out)
{
    // The four conversions in the text take the arguments at the end in order: longest name,
    // advertise help, token file help, default port. Moving a line that has one means moving its
    // argument too, and a literal percent sign would have to be doubled.
    std::fprintf(out,
                 "Usage: qorvr-inputdaemon --device PATH | --match TEXT | --replay FILE [options]\n"
                 "       qorvr-inputdaemon --list [--device PATH | --match TEXT | --replay FILE]\n"
                 "\n"
                 "A daemon for one Linux input device (evdev): it declares itself to the\n"
                 "device broker and streams the device's changes to host applications, one\n"
                 "kind per control, named by the kernel's code name:\n"
                 "  key or button (BTN_SOUTH, KEY_A)  1 boolean (pressed), 1 integer (0 up,\n"
                 "                                   1 down, 2 repeat)\n"
                 "  absolute axis (ABS_X, ABS_HAT0Y)  1 double (-1..1 when the axis' minimum\n"
                 "                                   is negative, else 0..1), 1 integer (raw)\n"
                 "  relative axis (REL_X, REL_WHEEL)  1 integer: the deltas since its last record\n"
                 "  switch (SW_LID)                   1 boolean\n"
                 "Multitouch slots, force feedback and LEDs are not served.\n"
                 "\n"
                 "Options:\n"
                 "  --device PATH  serve that device (/dev/input/eventN)\n"
                 "  --match TEXT   serve the first device whose name contains TEXT (any case);\n"
                 "                 wait for one to appear, and again whenever it goes\n"
                 "  --replay FILE  play an evemu recording (evemu-record) as the device; it\n"
                 "                 starts with the first host stream, and the device goes at\n"
                 "                 its end\n"
                 "  --speed X      play the recording X times as fast (default 1)\n"
                 "  --loop         play the recording again and again\n"
                 "  --list         print the devices (path, name, ids, kinds) and exit\n"
                 "  --name NAME    the name the broker lists (default: the device's own, cut\n"
                 "                 to %d characters)\n"
                 "  --rate HZ      at most HZ sends per second; changes in between are merged\n"
                 "                 (default: none, every report goes out as it comes)\n"
                 "  --host NAME    the machine the broker runs on (default: this machine)\n"
                 "  --broker HOST[:PORT]  the broker's machine and port, as for qorvr-simdaemon\n"
                 "  --port N       the broker's port (1-65535), as for qorvr-simdaemon\n"
                 "%s"
                 "  --quiet        trace errors only\n"
                 "  --verbose      trace everything, debug lines included\n"
                 "  --version      print the version and exit\n"
                 "%s"
                 "  -h, --help     show this help and exit\n"
                 "\n"
                 "Without --port the broker's port is, in this order: the environment\n"
                 "variable QORDeviceBroker, the services entry \"QORDeviceBroker\" for tcp,\n"
                 "else the default port %d. SIGINT or SIGTERM ends the daemon: streams get\n"
                 "their end marker, the daemon is undeclared, and the exit status is 0.\n"
                 "Exit status 1: the device cannot be opened (or went away, with --device),\n"
                 "or no broker took or lists the daemon; 2: bad options, an invalid recording or a\n"
                 "token file that cannot be used.\n"
                 "See docs/input-devices.md for permissions and recordings.\n",
                 kLongestName, qorvrprogram::kAdvertiseHelp, qorvrprogram::kTokenFileHelp, QORDefaultBrokerPort);
}
