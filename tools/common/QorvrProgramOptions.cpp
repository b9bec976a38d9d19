// What the qorvr programs share on their command line: options, their
// errors, the environment checks, the broker port rule.
#include "QorvrProgramOptions.h"

#include "QORBrokerPort.h"
#include "QORSharedToken.h"
#include "QORTrace.h"
#include "QorvrVersion.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qorvrprogram {

namespace {

// Set by TakeTraceOption and read by CheckEnvironment, so a program must go through its options
// before it checks the environment; otherwise a bad QORVRTrace would end it despite --quiet or
// --verbose.
bool traceOptionGiven = false;

// Leaves out the "(see --help)" of ReportBadOption but gives the same exit status.
int ReportBadVariable(const char* program, const char* variable, const char* value, const char* expected)
{
    std::fprintf(stderr, "%s: %s=%s is not %s\n", program, variable, value, expected);
    return 2;
}

} // namespace

bool IsHelpOption(const std::string& argument)
{
    return argument == "-h" || argument == "--help";
}

int ReportBadOption(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", program, message.c_str());
    return 2;
}

int ReportUnknownOption(const char* program, const std::string& option)
{
    return ReportBadOption(program, "unknown option '" + option + "'");
}

int ReportMissingValue(const char* program, const std::string& option)
{
    return ReportBadOption(program, "option '" + option + "' needs a value");
}

std::string BadValueMessage(const std::string& option, const std::string& value, const std::string& expected)
{
    return "option '" + option + "' takes " + expected + ", not '" + value + "'";
}

int ReportBadValue(const char* program, const std::string& option, const std::string& value,
                   const std::string& expected)
{
    return ReportBadOption(program, BadValueMessage(option, value, expected));
}

int ReportUnexpectedArgument(const char* program, const std::string& argument)
{
    return ReportBadOption(program, "unexpected argument '" + argument + "'");
}

bool IsVersionOption(const std::string& argument)
{
    return argument == "--version";
}

int PrintVersion(const char* program)
{
    std::printf("%s %s\n", program, kVersion);
    return 0;
}

bool TakeTraceOption(const std::string& argument)
{
    if (argument != "--quiet" && argument != "--verbose")
        return false;
    // Takes effect at once, so of several trace options the last one holds.
    QORTrace::SetLevel(argument == "--quiet" ? QORTraceLevel::Error : QORTraceLevel::Debug);
    traceOptionGiven = true;
    return true;
}

std::string CommonOptionsHelp(int column)
{
    auto line = [column](const char* option, const char* text) {
        std::string padded = std::string("  ") + option;
        // resize pads a short option but also cuts a long one: "  -h, --help" is 12 characters, so
        // column must be at least 12, and more to leave a gap before the text.
        padded.resize(static_cast<size_t>(column), ' ');
        return padded + text + "\n";
    };
    return line("--quiet", "trace errors only") + line("--verbose", "trace everything, debug lines included") +
           line("--version", "print the version and exit") + line("-h, --help", "show this help and exit");
}

// Help and version are printed as soon as they are met, so the arguments after them are not looked
// at if the caller ends on kShown.
CommonOption TakeCommonOption(const char* program, const std::string& argument, void (*printHelp)(FILE*))
{
    if (IsHelpOption(argument)) {
        printHelp(stdout);
        return CommonOption::kShown;
    }
    if (IsVersionOption(argument)) {
        PrintVersion(program);
        return CommonOption::kShown;
    }
    return TakeTraceOption(argument) ? CommonOption::kTaken : CommonOption::kOther;
}

int CheckEnvironment(const char* program, bool portGiven)
{
    char message[512];
    if (QORCheckLinkEnvironment(portGiven ? 0 : 1, message, sizeof message) != 0) {
        std::fprintf(stderr, "%s: %s\n", program, message);
        return 2;
    }
    const char* trace = std::getenv("QORVRTrace");
    // Only receives the parsed level; this function checks the variable and does not set the trace
    // level from it.
    QORTraceLevel level = QORTraceLevel::Warning;
    // A variable set to an empty text is passed over like one that is not set.
    if (!traceOptionGiven && trace && *trace && !QORTrace::ParseLevel(trace, &level))
        return ReportBadVariable(program, "QORVRTrace", trace, "a trace level (error, warning, info or debug)");
    return 0;
}

bool SplitInlineValue(std::string* option, std::string* value)
{
    // The first '=' splits, so "--name=a=b" gives the value "a=b", and "--name=" gives true with
    // an empty value. An argument with a single dash, such as "-x=1", is left whole.
    size_t equals = option->find('=');
    if (option->rfind("--", 0) != 0 || equals == std::string::npos)
        return false;
    *value = option->substr(equals + 1);
    option->erase(equals);
    return true;
}

// Leaves *index on the value, so the caller's loop steps past it with its usual increment. The
// value is taken whatever it looks like, even when it starts with "--".
bool TakeNextValue(int argc, char** argv, int* index, std::string* value)
{
    if (*index + 1 >= argc)
        return false;
    *value = argv[++*index];
    return true;
}

bool ParseLongInRange(const std::string& text, long low, long high, long* value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // The end pointer must have moved and reached the end of the text: "12x" stops at 'x' and is
    // refused. *value is written only on success.
    if (text.empty() || end == text.c_str() || errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

bool ParseFiniteDouble(const std::string& text, double* value)
{
    char* end = nullptr;
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    // "1e999" is caught by errno, while "inf" and "nan" parse without an error and are caught by
    // isfinite.
    if (text.empty() || end == text.c_str() || errno != 0 || *end != '\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

bool ParseBrokerPortOption(const std::string& text, int* port, std::string* error)
{
    long number = 0;
    // Only the exact text "0" gets the message about naming no broker; "00" or "70000" gets the
    // general one.
    if (!ParseLongInRange(text, 1, 65535, &number)) {
        *error = text == "0" ? "option '--port' takes a port number from 1 to 65535, not '0': --port 0 names no "
                               "broker, give the port the broker reports"
                             : BadValueMessage("--port", text, "a port number from 1 to 65535");
        return false;
    }
    *port = static_cast<int>(number);
    return true;
}

void ApplyBrokerPortOption(int port)
{
    // A negative port means that none was given, which is why 0 can keep a meaning of its own.
    if (port < 0) {
        QORApplyDefaultBrokerPort();
        return;
    }
    QORSetBrokerPort(port); // 0: the broker takes any free port
}

bool ParseBrokerOption(const std::string& text, BrokerAddress* broker, std::string* error)
{
    // Room for 63 characters and the ending null, the limit that the message below gives.
    char host[64];
    int port = -1;
    if (QORSplitBrokerAddress(text.c_str(), host, sizeof host, &port) != 0) {
        *error = "--broker takes HOST or HOST:PORT (a port from 1 to 65535, an IPv6 address as [ADDRESS]:PORT; "
                 "a host of at most 63 characters)";
        return false;
    }
    broker->host = host;
    broker->port = port;
    return true;
}

// Settles the address first and touches the library only after the checks, so a refused address
// leaves its settings alone. With QORVRBroker=rig:7000, a port of 7100 gives rig:7100; the same
// port beside --broker rig:7000 is an error, but beside --broker rig it is filled in.
bool ApplyBrokerAddress(const BrokerAddress& given, int port, BrokerAddress* applied, std::string* error)
{
    BrokerAddress broker = given;
    if (broker.host.empty()) {
        // Read only when no host was given, so a bad QORVRBroker does not stop a program that has
        // its own --broker. The parser's error speaks of --broker, so it is replaced by one that
        // names the variable.
        if (const char* value = std::getenv("QORVRBroker")) {
            if (!ParseBrokerOption(value, &broker, error)) {
                *error = std::string("the environment variable QORVRBroker=\"") + value +
                         "\" is no HOST[:PORT] address";
                return false;
            }
        }
    } else if (broker.port > 0 && port > 0) {
        *error = "--broker gives the port already: leave out --port";
        return false;
    }
    // 0 and -1 both leave the port of the address as it is.
    if (port > 0)
        broker.port = port;
    ApplyBrokerPortOption(broker.port);
    // A set address wins over the environment's whole, so --port holds there too.
    QORSetBrokerClientAddress(broker.host.c_str(), broker.port);
    *applied = broker;
    return true;
}

bool ApplyDaemonBrokerAddress(const std::string& hostOption, const BrokerAddress& brokerOption, int port,
                              std::string* host, std::string* error)
{
    if (!hostOption.empty() && !brokerOption.host.empty()) {
        *error = "give --host or --broker, not both";
        return false;
    }
    // A --host value goes the same way as a --broker without a port, so --port may stand beside
    // it. With neither, the host stays empty and ApplyBrokerAddress turns to QORVRBroker.
    BrokerAddress given = brokerOption;
    if (given.host.empty())
        given.host = hostOption;
    BrokerAddress applied;
    if (!ApplyBrokerAddress(given, port, &applied, error))
        return false;
    *host = applied.host;
    return true;
}

// Asks the library at the time of the call, so it shows a --broker or --port only after
// ApplyBrokerAddress has run.
std::string ClientBrokerText()
{
    char host[64];
    QORResolveBrokerClientHost(host, sizeof host);
    return HostPortText(host, QORPortBits(QORResolveBrokerClientPort()));
}

std::string BrokerOptionHelp(int column)
{
    const std::string indent(static_cast<size_t>(column), ' ');
    std::string first = "  --broker HOST[:PORT]";
    // The option text is 22 characters: from column 24 on, the help starts on the same line after
    // at least two spaces; at a smaller column it moves to a line of its own.
    first += first.size() + 1 < indent.size() ? std::string(indent.size() - first.size(), ' ') : "\n" + indent;
    return first + "the broker on another machine (an IPv6 address as\n" + indent +
           "[ADDRESS]:PORT); else the environment variable\n" + indent + "QORVRBroker, else this machine\n";
}

bool ParseAdvertiseOption(const std::string& text, std::string* host, std::string* error)
{
    std::string bare = text;
    // Brackets go before the length is checked, so "[::1]" counts as the 3 characters of "::1". A
    // bare "[]" is not stripped, and the test below refuses it for its brackets, as it does a
    // single stray one.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (bare.empty() || bare.size() > 63 || bare.find_first_of(" \t[]") != std::string::npos) {
        *error = BadValueMessage(kAdvertiseOption, text, "an address or a host name of 1 to 63 characters");
        return false;
    }
    *host = bare;
    return true;
}

std::string HostPortText(const std::string& host, int port)
{
    char text[96];
    // When the library cannot format the pair, the plain join still gives the message something to
    // show, though without brackets around an IPv6 address.
    if (QORFormatHostPort(host.c_str(), port, text, sizeof text) != 0)
        return host + ":" + std::to_string(port);
    return text;
}

int ApplyTokenFile(const char* program, const std::string& path)
{
    // An empty error is the sign of success here. The mode set up without the option is looked at
    // only when path is empty, so a broken one does not matter once a path is given.
    std::string error;
    if (!path.empty())
        QORSharedToken::UseFile(path.c_str(), error);
    else if (QORSharedToken::GetMode() == QORSharedToken::Mode::Broken)
        error = QORSharedToken::GetError();
    if (error.empty())
        return 0;
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 2;
}

// Stops at the first step that fails, and each step prints its own error. A bad token file is
// found after the broker's address has been applied, so a caller that gets a nonzero status should
// end rather than go on.
int ApplyDaemonSettings(const char* program, const std::string& hostOption, const BrokerAddress& brokerOption,
                        int port, const std::string& tokenFile, std::string* host)
{
    // Only a port above 0 lets the environment's port go unchecked; with -1 or 0 it is still
    // checked.
    if (int bad = CheckEnvironment(program, port > 0))
        return bad;
    std::string error;
    if (!ApplyDaemonBrokerAddress(hostOption, brokerOption, port, host, &error))
        return ReportBadOption(program, error);
    return ApplyTokenFile(program, tokenFile);
}

// Takes the same steps in the same order as ApplyDaemonSettings, but has no --host to merge and
// hands back the port along with the host. *applied is written only once the address has been
// accepted.
int ApplyHostSettings(const char* program, const BrokerAddress& brokerOption, int port, const std::string& tokenFile,
                      BrokerAddress* applied)
{
    if (int bad = CheckEnvironment(program, port > 0))
        return bad;
    std::string error;
    if (!ApplyBrokerAddress(brokerOption, port, applied, &error))
        return ReportBadOption(program, error);
    return ApplyTokenFile(program, tokenFile);
}

} // namespace qorvrprogram
