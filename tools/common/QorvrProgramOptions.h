#pragma once

// What the qorvr programs share on their command line and at start-up: the
// same spelling of options, the same errors, the same broker port rule and
// the same stop signals.

#include <signal.h>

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

// A whole decimal integer from low to high.
bool ParseLongInRange(const std::string& text, long low, long high, long* value);

// A whole decimal number that is finite.
bool ParseFiniteDouble(const std::string& text, double* value);

// The --port of a program that reaches a broker: 1-65535 (0 names no broker,
// and says so in error).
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

// SIGINT and SIGTERM, which stop every program.
sigset_t StopSignals();

} // namespace qorvrprogram
