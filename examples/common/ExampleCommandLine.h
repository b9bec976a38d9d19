#pragma once

// The command line both classic examples share: --port, --quiet, --verbose,
// --version and --help read the same, bad options are told the same way, and
// the broker's port and the shared token are settled the same way before
// the program starts. A program of your own copies this file with its
// main.cpp (or writes its own command line).

#include "QORVR.h"
#include "QorvrVersion.h" // the project's version; a program of your own has its own

#include <cstdio>
#include <string>

namespace example {

// Prints "<program>: <message> (see --help)"; gives 2, the exit status for
// bad options.
inline int BadOption(const char* program, const std::string& message)
{
    std::fprintf(stderr, "%s: %s (see --help)\n", program, message.c_str());
    return 2;
}

// The options part of --help, with the program's own option lines after
// --port, and where the port comes from without --port.
inline void PrintCommonHelp(const char* ownOptions = "")
{
    std::printf("Options:\n"
                "  --port N    the broker's port (1-65535); wins over QORDeviceBroker\n"
                "%s"
                "  --quiet     trace errors only\n"
                "  --verbose   trace everything, debug lines included\n"
                "  --version   print the version and exit\n"
                "  -h, --help  show this help and exit\n"
                "\n"
                "Without --port the broker's port is the environment variable\n"
                "QORDeviceBroker, else the services entry \"QORDeviceBroker\" for tcp, else\n"
                "%d.\n",
                ownOptions, QORDefaultBrokerPort);
}

// When argv[*index] is the option name with a value, as "NAME VALUE" or
// "NAME=VALUE": 1 and the value (*index moves past it); 0 for any other
// argument; 2 when the value is missing (reported).
inline int TakeValueOption(const char* program, int argc, char** argv, int* index, const std::string& name,
                           std::string* value)
{
    const std::string argument = argv[*index];
    if (argument.rfind(name + "=", 0) == 0) {
        *value = argument.substr(name.size() + 1);
        return 1;
    }
    if (argument != name)
        return 0;
    if (*index + 1 == argc)
        return BadOption(program, "option '" + name + "' needs a value");
    *value = argv[++*index];
    return 1;
}

// TakeOption's answer for an argument that is no option: an operand, for
// the program to take or refuse.
constexpr int kOperand = 1;

// Reads the argument at argv[*index]: one of the options both examples take
// (a program takes its own before), or an operand. --port takes its value from the next
// argument (moving *index on) or after '='. 0 when taken; kOperand; -1 when
// help (printHelp) or the version was printed: the program ends with 0; 2
// for an unknown or bad option (reported).
inline int TakeOption(const char* program, int argc, char** argv, int* index, int* port, void (*printHelp)())
{
    std::string value;
    if (const int given = TakeValueOption(program, argc, argv, index, "--port", &value)) {
        if (given != 1)
            return given;
        *port = QORParsePortText(value.c_str());
        if (*port < 0)
            return BadOption(program, "option '--port' takes a port number from 1 to 65535, not '" + value + "'");
        return 0;
    }
    const std::string option = argv[*index];
    if (option == "-h" || option == "--help") {
        printHelp();
        return -1;
    }
    if (option == "--version") {
        std::printf("%s %s\n", program, qorvrprogram::kVersion);
        return -1;
    }
    if (option == "--quiet" || option == "--verbose") {
        QORTrace::SetLevel(option == "--quiet" ? QORTraceLevel::Error : QORTraceLevel::Debug);
        return 0;
    }
    if (option.rfind("-", 0) != 0)
        return kOperand;
    return BadOption(program, "unknown option '" + option + "'");
}

// The broker's port (--port when given, -1 otherwise, else the environment,
// refused when it is no port, else the services file, else 7700) and the
// shared token (QORVRTokenFile, when set: the authenticated mode). False,
// with the reason on standard error, when either cannot be used: a file or
// a variable that is wrong is better said now than met as refusals.
inline bool ApplyBrokerSettings(const char* program, int port)
{
    // What the library would misread ("abc" as port 0, "5s" as the default
    // time-out) is refused, naming the variable.
    char message[512];
    if (QORCheckLinkEnvironment(port > 0 ? 0 : 1, message, sizeof message) != 0) {
        std::fprintf(stderr, "%s: %s\n", program, message);
        return false;
    }
    if (port > 0)
        QORSetBrokerPort(port);
    else
        QORApplyDefaultBrokerPort();
    if (QORSharedToken::GetMode() == QORSharedToken::Mode::Broken) {
        std::fprintf(stderr, "%s: %s\n", program, QORSharedToken::GetError().c_str());
        return false;
    }
    return true;
}

} // namespace example
