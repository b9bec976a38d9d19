#pragma once

// What the qorvr programs share on their command line and at start-up: the
// same spelling of options, the same errors, the same broker port rule and
// the same stop signals.
//
// Bad options read the same in every program:
//   <program>: unknown option '--x' (see --help)
//   <program>: option '--port' needs a value (see --help)
//   <program>: option '--port' takes a port number from 1 to 65535, not '12x' (see --help)
//   <program>: unexpected argument 'x' (see --help)
// and end the program with status 2, as a bad environment variable does.

#include <cstdio>
#include <string>

namespace qorvrprogram {

// "-h" or "--help".
bool IsHelpOption(const std::string& argument);

// Prints "<program>: <message> (see --help)" on standard error; gives 2, the
// exit status of every program for bad options.
int ReportBadOption(const char* program, const std::string& message);

// An argument "--name=value" becomes option "--name" and value "value"; true
// when the argument carried its value so. Anything else is left as it is.
bool SplitInlineValue(std::string* option, std::string* value);

// The argument after the one at *index as the value of that option; *index
// moves on to it. False when there is none.
bool TakeNextValue(int argc, char** argv, int* index, std::string* value);

// "<program>: unknown option '<option>' (see --help)"; gives 2.
int ReportUnknownOption(const char* program, const std::string& option);
// "<program>: option '<option>' needs a value (see --help)"; gives 2.
int ReportMissingValue(const char* program, const std::string& option);
// "<program>: option '<option>' takes <expected>, not '<value>' (see --help)"; gives 2.
int ReportBadValue(const char* program, const std::string& option, const std::string& value,
                   const std::string& expected);
// "<program>: unexpected argument '<argument>' (see --help)"; gives 2.
int ReportUnexpectedArgument(const char* program, const std::string& argument);
// The text ReportBadValue prints, for parsers that hand their error back.
std::string BadValueMessage(const std::string& option, const std::string& value, const std::string& expected);

// "--version".
bool IsVersionOption(const std::string& argument);
// Prints "<program> <version>" on standard output; gives 0.
int PrintVersion(const char* program);

// "--quiet" (errors only) or "--verbose" (every line, debug included): sets
// the trace level of the program and gives true; false for other arguments.
// Either wins over the environment variable QORVRTrace.
bool TakeTraceOption(const std::string& argument);
// The lines of --help for --quiet, --verbose, --version and -h, --help,
// their texts aligned at the given column.
std::string CommonOptionsHelp(int column);

// What TakeCommonOption made of an argument.
enum class CommonOption {
    kOther, // none of them: the program's own argument
    kTaken, // --quiet or --verbose: go on with the next argument
    kShown, // --help or --version was printed: the program ends with 0
};
// The options of every program: -h or --help (printHelp(stdout)), --version,
// --quiet and --verbose.
CommonOption TakeCommonOption(const char* program, const std::string& argument, void (*printHelp)(FILE*));

// Checks the environment variables the library reads (QORDeviceBroker unless
// the command line gave a port, QORVRIOTimeout, QORVRTrace unless --quiet or
// --verbose was given): prints "<program>: <VARIABLE>=<value> is not ..." on
// standard error and gives 2 for the first one that is set to a value the
// library would misread; gives 0 when all are usable.
int CheckEnvironment(const char* program, bool portGiven);

// A whole decimal integer from low to high.
bool ParseLongInRange(const std::string& text, long low, long high, long* value);

// A whole decimal number that is finite.
bool ParseFiniteDouble(const std::string& text, double* value);

// The --port of a program that reaches a broker: 1-65535 (0 names no broker,
// and says so in error, in the words of ReportBadValue).
bool ParseBrokerPortOption(const std::string& text, int* port, std::string* error);

// The port given on the command line (-1 when none; 0 asks the broker for
// any free port) wins over the environment; without one the usual order
// applies: environment, services entry, default port.
void ApplyBrokerPortOption(int port);

// The option naming the shared token's file; QORVRTokenFile names it
// without the option.
constexpr const char* kTokenFileOption = "--token-file";
// One line for a program's --help.
constexpr const char* kTokenFileHelp =
    "  --token-file PATH\n"
    "              the authenticated mode: prove the shared token of PATH (a file\n"
    "              only its owner may read) to every peer, and ask it of them.\n"
    "              Overrides QORVRTokenFile.\n";

// Uses the token file (path, or else QORVRTokenFile when set). A file that
// cannot be used is reported on standard error, naming the file and the
// reason (never the token); gives 2 then, 0 otherwise.
int ApplyTokenFile(const char* program, const std::string& path);

// Where a program's broker is: a host (empty for this machine) and a port
// (-1 for the usual port rule).
struct BrokerAddress {
    std::string host;
    int port = -1;
};

// The value of --broker: HOST[:PORT], an IPv6 address in brackets when a port
// follows ("[::1]:7700").
bool ParseBrokerOption(const std::string& text, BrokerAddress* broker, std::string* error);

// The broker a program reaches, from its --broker (empty host when none) and
// --port (-1 when none): without --broker, the environment variable
// QORVRBroker (HOST[:PORT]); --port wins over the environment's port, and is
// an error beside a --broker that has one. Applies the port (as
// ApplyBrokerPortOption) and the host to the library's broker clients; gives
// the host for a daemon's SetBrokerHost. False, with the error, when
// QORVRBroker is no address or the ports clash.
bool ApplyBrokerAddress(const BrokerAddress& given, int port, BrokerAddress* applied, std::string* error);

// For a daemon program, whose --host names the broker's machine without a
// port: the --host or the --broker given (both is an error), then as
// ApplyBrokerAddress; *host is what the daemon's SetBrokerHost takes (empty:
// this machine).
bool ApplyDaemonBrokerAddress(const std::string& hostOption, const BrokerAddress& brokerOption, int port,
                              std::string* host, std::string* error);

// A daemon program's start-up once its options are read: the environment
// checked (CheckEnvironment), the broker's address applied
// (ApplyDaemonBrokerAddress; *host is what the daemon's SetBrokerHost
// takes) and the token file used (ApplyTokenFile). 0 to go on; else what
// was wrong is reported and the program's exit status is given.
int ApplyDaemonSettings(const char* program, const std::string& hostOption, const BrokerAddress& brokerOption,
                        int port, const std::string& tokenFile, std::string* host);

// A host program's start-up once its options are read: the environment
// checked (CheckEnvironment), the broker's address applied
// (ApplyBrokerAddress; *applied is the broker it reaches) and the token file
// used (ApplyTokenFile). 0 to go on; else what was wrong is reported and the
// program's exit status is given.
int ApplyHostSettings(const char* program, const BrokerAddress& brokerOption, int port, const std::string& tokenFile,
                      BrokerAddress* applied);

// The option of a daemon program naming the host it declares.
constexpr const char* kAdvertiseOption = "--advertise";
// Its lines for a program's --help.
constexpr const char* kAdvertiseHelp =
    "  --advertise HOST\n"
    "              the host the daemon declares to the broker, where hosts reach\n"
    "              it: an address of this machine (IPv6 without brackets) or a\n"
    "              name that resolves to one on the broker's and the hosts'\n"
    "              machines; the daemon then listens there too. Default: this\n"
    "              machine's host name when the broker is on it, else the\n"
    "              address of the connection to the broker. A daemon the broker\n"
    "              does not list says why and exits with status 1.\n";

// The value of --advertise: 1 to 63 characters without spaces; an IPv6
// address may come in brackets, which are dropped.
bool ParseAdvertiseOption(const std::string& text, std::string* host, std::string* error);

// "HOST:PORT" for messages, with an IPv6 address in brackets.
std::string HostPortText(const std::string& host, int port);

// The broker the library's host side reaches, as HOST:PORT for messages.
std::string ClientBrokerText();

// The --help lines of a host program's --broker, at the given column.
std::string BrokerOptionHelp(int column);

} // namespace qorvrprogram
