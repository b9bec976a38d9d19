// qorvr-web's options: --listen, --port, --page and --help.

#include "WebOptions.h"

#include "QORBrokerPort.h"
#include "QorvrProgramOptions.h"

#include <cstdio>

namespace {

// Turns the arguments into WebOptions fields, from left to right. Parse separates each option's
// name from its value, then hands the value to the parser for that option; the first bad argument
// is reported through BadOption, whose result ends the parse. ParseListenOption writes its outputs
// only after the whole text has passed, so a refused value changes neither address nor port.
int BadOption(const std::string& message)
{
    return qorvrprogram::ReportBadOption("qorvr-web", message);
}

} // namespace

void PrintWebHelp()
{
    // One format string: the default web port, the broker option's text and the default broker
    // port fill its %d, %s and %d in that order, and a literal percent sign would have to be
    // doubled.
    std::printf("Usage: qorvr-web [--listen ADDR:PORT] [--port N] [--broker HOST[:PORT]] [--page DIR]\n"
                "\n"
                "Serves a web page with live views of every device the broker knows:\n"
                "the devices and their kinds, counts and rates, plots of the values,\n"
                "lamps for the booleans, a top view of poses. Prints the address to open.\n"
                "\n"
                "The page carries NO AUTHENTICATION: whoever reaches the address sees\n"
                "every device's values. It listens on loopback unless told otherwise.\n"
                "\n"
                "Options:\n"
                "  --listen ADDR:PORT  where the page is served (default 127.0.0.1:%d;\n"
                "                      a numeric IPv4 address, or [IPv6]; port 0: any\n"
                "                      free port)\n"
                "  --port N            the broker's port (1-65535). Overrides the\n"
                "                      environment variable QORDeviceBroker, as for the\n"
                "                      other programs.\n"
                "%s"
                "  --page DIR          the page's files (default: share/qorvr-web beside\n"
                "                      the program's folder)\n"
                "  -h, --help          show this help and exit\n"
                "\n"
                "Without --port the broker's port is, in this order: the environment\n"
                "variable QORDeviceBroker, the services entry \"QORDeviceBroker\" for tcp,\n"
                "else the default port %d. Devices that come and go are followed (the\n"
                "broker is asked again every 2 s; QORVRFollowPeriod in milliseconds\n"
                "changes it). Stops on SIGINT (Ctrl-C) or SIGTERM with status 0; status 1\n"
                "when it cannot serve the page, 2 for bad options.\n",
                WebOptions::kDefaultWebPort, qorvrprogram::BrokerOptionHelp(22).c_str(), QORDefaultBrokerPort);
}

bool ParseListenOption(const std::string& text, std::string* address, int* port, std::string* error)
{
    // The last colon splits, so those inside an IPv6 address stay in the host: "[::1]:0" gives
    // "[::1]" and "0".
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        *error = "--listen takes ADDR:PORT (as 127.0.0.1:7680 or [::1]:0)";
        return false;
    }
    std::string host = text.substr(0, colon);
    // Without brackets the split would be ambiguous: "::1" gives the host ":" and is refused
    // below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos) {
        *error = "--listen: an IPv6 address goes in brackets, as [::1]:7680";
        return false;
    }
    long number = 0;
    if (!qorvrprogram::ParseLongInRange(text.substr(colon + 1), 0, 65535, &number)) {
        *error = "--listen: the port is a number from 0 to 65535";
        return false;
    }
    // ":8080" changes the port alone and keeps the address already set. The name localhost is
    // replaced because WebServer::Listen takes only numeric addresses.
    if (!host.empty())
        *address = host == "localhost" ? "127.0.0.1" : host;
    *port = static_cast<int>(number);
    return true;
}

// Fields set before a bad argument or a help option stay set, so the object is meant for use only
// after a result of 0.
int WebOptions::Parse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (qorvrprogram::IsHelpOption(argument)) {
            PrintWebHelp();
            return 1;
        }
        std::string value;
        // The name is cut out of argument in place, so the comparisons below see it without its
        // value.
        const bool valueGiven = qorvrprogram::SplitInlineValue(&argument, &value);
        if (argument != "--listen" && argument != "--port" && argument != "--broker" && argument != "--page")
            return BadOption("unknown option '" + argument + "'");
        // Takes i by pointer to step past the value, which the loop would otherwise read as an
        // option.
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return BadOption("'" + argument + "' needs a value");
        std::string error;
        // The name is compared first, so a value reaches only its own option's parser.
        if (argument == "--listen" && !ParseListenOption(value, &address, &webPort, &error))
            return BadOption(error);
        if (argument == "--port" && !qorvrprogram::ParseBrokerPortOption(value, &brokerPort, &error))
            return BadOption(error);
        if (argument == "--broker" && !qorvrprogram::ParseBrokerOption(value, &broker, &error))
            return BadOption(error);
        // Taken unchecked: missing page files show only when PageFiles::Load reads the folder.
        if (argument == "--page")
            pageFolder = value;
    }
    return 0;
}
