// qorvr-example-host: the smallest host application, to copy into your own.
//
//   qorvr-example-host [--port N] [--broker HOST[:PORT]] [DEVICE KIND [COUNT]]
//
// Finds the kind of events KIND (default "Dial") of the device DEVICE
// (default "ExampleDevice"), registers a callback for it, and runs the main
// loop until the callback has printed COUNT events (default 10), or until
// SIGINT (Ctrl-C) or SIGTERM (on Windows: Ctrl+C or Ctrl+Break), which end
// it as cleanly, with status 0. The
// broker is on this machine, or where --broker or the environment variable
// QORVRBroker=HOST[:PORT] says (QORSetBrokerClientAddress from code).

#include "../common/ExampleCommandLine.h" // --port, --help and the rest, shared with the example daemon
#include "../common/ExampleStopSignals.h" // SIGINT and SIGTERM, shared with the example daemon
#include "QORVR.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Device callbacks are member functions of a QORBaseUnknown-derived class.
class EventPrinter : public QORBaseUnknown {
public:
    explicit EventPrinter(int wanted) : _wanted(wanted) {}

    // Called on the main loop when new events of the kind have arrived; the
    // notification walks exactly those, here from the oldest to the newest.
    void OnDeviceEvent(const char*, void*, QORNotification* notification, void*, int)
    {
        auto* events = static_cast<QORVRNotification*>(notification);
        for (QORVRDeviceEvent* event = events->Oldest(); event && _printed < _wanted; event = events->Newer()) {
            std::printf("%s", static_cast<const char*>(event->GetEventName()));
            for (int i = 0; i < event->GetIntegerSize(); ++i)
                std::printf(" %d", event->GetIntegerValue()[i]);
            for (int i = 0; i < event->GetBooleanSize(); ++i)
                std::printf(" %s", event->GetBooleanValue()[i] ? "on" : "off");
            for (int i = 0; i < event->GetDoubleSize(); ++i)
                std::printf(" %g", event->GetDoubleValue()[i]);
            std::printf("\n");
            ++_printed;
        }
        std::fflush(stdout);
    }
    bool Done() const { return _printed >= _wanted; }

private:
    int _wanted;
    int _printed = 0;
};

namespace {

const char* const kProgram = "qorvr-example-host";

struct Options {
    std::string device = "ExampleDevice";
    std::string kind = "Dial";
    int wanted = 10;
    int port = -1;
    std::string brokerHost; // empty: QORVRBroker, else this machine
    int brokerPort = -1;
};

void PrintHelp()
{
    std::printf("Usage: %s [--port N] [--broker HOST[:PORT]] [--quiet | --verbose] [DEVICE KIND [COUNT]]\n"
                "\n"
                "Prints COUNT events (default 10) of the kind KIND (default Dial) of the\n"
                "device DEVICE (default ExampleDevice), then ends.\n"
                "\n",
                kProgram);
    example::PrintCommonHelp("  --broker HOST[:PORT]\n"
                             "              the broker on another machine (an IPv6 address as\n"
                             "              [ADDRESS]:PORT); without it, the environment variable\n"
                             "              QORVRBroker, else this machine\n");
    std::printf("SIGINT (Ctrl-C) or SIGTERM ends it with status 0; status 1 when the kind is\n"
                "not there, 2 for bad options.\n");
}

// 0 to run; -1 after help or the version (exit 0); 2 for bad options.
int ParseOptions(int argc, char** argv, Options* options)
{
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string broker;
        if (const int given = example::TakeValueOption(kProgram, argc, argv, &i, "--broker", &broker)) {
            if (given != 1)
                return given;
            char host[64];
            if (QORSplitBrokerAddress(broker.c_str(), host, sizeof host, &options->brokerPort) != 0)
                return example::BadOption(kProgram, "option '--broker' takes HOST or HOST:PORT (an IPv6 address as "
                                                    "[ADDRESS]:PORT), not '" + broker + "'");
            options->brokerHost = host;
            continue;
        }
        const int taken = example::TakeOption(kProgram, argc, argv, &i, &options->port, PrintHelp);
        if (taken != example::kOperand) {
            if (taken != 0)
                return taken;
            continue;
        }
        operands.push_back(argv[i]);
    }
    if (options->port > 0 && options->brokerPort > 0)
        return example::BadOption(kProgram, "--broker gives the port already: leave out --port");
    if (operands.size() == 1 || operands.size() > 3)
        return example::BadOption(kProgram, "give DEVICE and KIND, and COUNT if you like, or none of them");
    if (operands.size() >= 2) {
        options->device = operands[0];
        options->kind = operands[1];
    }
    if (operands.size() == 3) {
        char* end = nullptr;
        long wanted = std::strtol(operands[2].c_str(), &end, 10);
        if (*end != '\0' || wanted < 1 || wanted > 1000000000L)
            return example::BadOption(kProgram,
                                      "COUNT takes a number of events, 1 or more, not '" + operands[2] + "'");
        options->wanted = static_cast<int>(wanted);
    }
    return 0;
}

// Why the kind is not there: no device at all (no broker, or no daemon
// declared to it), or devices without that kind.
void ExplainMissingKind(QORVRManager& manager, const Options& options)
{
    if (manager.GetDeviceDriverList().Size() == 0)
        std::fprintf(stderr,
                     "%s: the broker at %s port %d lists no device: is qorvr-broker running there, with a "
                     "daemon declared to it? (or give --broker or --port)\n",
                     kProgram, static_cast<const char*>(manager.GetBrokerHost()), manager.GetBrokerPort());
    else
        std::fprintf(stderr, "%s: No kind %s on a device named %s (qorvr-monitor list shows what there is)\n",
                     kProgram, options.kind.c_str(), options.device.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (int status = ParseOptions(argc, argv, &options))
        return status < 0 ? 0 : status;
    if (!example::ApplyBrokerSettings(kProgram, options.port))
        return 2;
    if (!options.brokerHost.empty())
        QORSetBrokerClientAddress(options.brokerHost.c_str(), options.port > 0 ? options.port : options.brokerPort);
    example::StopOnSignals();

    // The application (the main loop) first: the device manager, made by the
    // first QORVRManager, belongs to this thread's loop.
    QORApplication app("qorvr-example-host");
    QORVRManager manager;
    unsigned char found = 0;
    QORVRDeviceEvent prototype = manager.FindEvent(options.device.c_str(), options.kind.c_str(), 1, found);
    if (!found) {
        ExplainMissingKind(manager, options);
        return 1;
    }

    QORListValQORVRDeviceEvent kinds;
    kinds.Append(prototype);
    auto* printer = new EventPrinter(options.wanted);
    auto* dispatcher = new QORVRDispatcherOnIdle();
    dispatcher->AddDeviceCallback(printer, kinds, static_cast<QORSubscriberMethod>(&EventPrinter::OnDeviceEvent),
                                  nullptr);
    // The main loop, turned until the printer has its events or a stop
    // signal came (looked at five times a second).
    while (!printer->Done() && !example::stopRequested)
        app.ProcessEvents(200);

    dispatcher->Release(); // removes the callback: the daemon's stream stops
    printer->Release();
    return 0;
}
