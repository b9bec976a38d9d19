// qorvr-broker: the device broker in a program of its own.

#include "QORBrokerPort.h"
#include "QORDeviceBroker.h"
#include "QORSocketConnector.h"
#include "QORTrace.h"
#include "QorvrProgramOptions.h"
#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* const kProgram = "qorvr-broker";

void PrintHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: qorvr-broker [--port N] [--listen ADDRESS] [--token-file PATH] [--quiet | --verbose]\n"
                 "\n"
                 "Runs the device broker: the registry to which device daemons declare\n"
                 "themselves and which host applications ask for the running daemons.\n"
                 "\n"
                 "Options:\n"
                 "  --port N    listen on port N (1-65535); 0 takes any free port. Overrides\n"
                 "              the environment variable QORDeviceBroker.\n"
                 "  --listen ADDRESS\n"
                 "              listen on that address only: \"loopback\" (the default: 127.0.0.1\n"
                 "              and ::1), a numeric address or a host name; \"any\", \"0.0.0.0\"\n"
                 "              or \"::\" listens on every address, so that daemons of other\n"
                 "              machines can declare themselves. Overrides the environment\n"
                 "              variable QORVRListen.\n"
                 "%s"
                 "\n"
                 "Without --port the port is, in this order: the environment variable\n"
                 "QORDeviceBroker, the services entry \"QORDeviceBroker\" for tcp, else the\n"
                 "default port %d, which the other qorvr programs use as well.\n"
                 "\n"
                 "The line \"[VRBroker] Starting broker. Port number= N\" on standard error\n"
                 "tells the port taken. SIGINT or SIGTERM stops the broker (exit status 0);\n"
                 "a second one ends it at once. Exit status 1 when it cannot listen, 2 for\n"
                 "bad options or a bad environment variable.\n"
                 "\n"
                 "Trace lines: errors, warnings and what the broker does (info) by default;\n"
                 "--quiet and --verbose win over the environment variable QORVRTrace\n"
                 "(error, warning, info or debug).\n"
                 "Environment: QORVRIOTimeout, the time in milliseconds after which a silent\n"
                 "peer is dropped (default 10000); QORVRListen, the address to listen on\n"
                 "without --listen (default loopback).\n",
                 (qorvrprogram::kTokenFileHelp + qorvrprogram::CommonOptionsHelp(14)).c_str(), QORDefaultBrokerPort);
}

// Waits on its own thread for a stop request (SIGINT or SIGTERM; on Windows
// Ctrl+C, Ctrl+Break or the console's close) and stops the broker: the stop
// state first, then a "STOP" request that wakes its Accept. A second request
// ends the program at once.
class SignalStopper {
public:
    SignalStopper(QORDeviceBroker& broker, qorvrprogram::StopSignals& signals) : _broker(broker), _signals(signals)
    {
        _thread = std::thread(&SignalStopper::Watch, this);
    }

    ~SignalStopper()
    {
        _quitting.store(true);
        _signals.Interrupt();
        _thread.join();
    }

    // The port to wake once the broker listens; 0 before.
    void SetListeningPort(int port) { _port = port; }
    bool StopWasRequested() const { return _stopRequested.load(); }

private:
    void Watch()
    {
        while (!_quitting.load()) {
            if (!_signals.Wait(-1))
                continue;
            if (_stopRequested.exchange(true))
                std::_Exit(1);
            _broker.RequestStop();
            // Read after the request: a port still 0 means the broker has not
            // started serving, and its Run will see the request at once.
            int port = _port.load();
            if (port > 0)
                QORDeviceBroker::SendStopRequest(port, QORBrokerClientHost());
        }
    }

    QORDeviceBroker& _broker;
    qorvrprogram::StopSignals& _signals;
    std::atomic<bool> _quitting{false};
    std::atomic<int> _port{0};
    std::atomic<bool> _stopRequested{false};
    std::thread _thread;
};

struct Options {
    int port = -1; // none given
    std::string listenAddress; // empty: QORDefaultListenAddress()
    std::string tokenFile;     // empty: QORVRTokenFile, when set
};

// 0 when parsed, 1 when help or the version was shown, 2 on a bad argument
// (reported).
int ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        const qorvrprogram::CommonOption common = qorvrprogram::TakeCommonOption(kProgram, argument, PrintHelp);
        if (common == qorvrprogram::CommonOption::kShown)
            return 1;
        if (common == qorvrprogram::CommonOption::kTaken)
            continue;
        std::string value;
        bool valueGiven = qorvrprogram::SplitInlineValue(&argument, &value);
        if (argument != "--port" && argument != "--listen" && argument != qorvrprogram::kTokenFileOption)
            return argument.rfind("-", 0) == 0 ? qorvrprogram::ReportUnknownOption(kProgram, argument)
                                               : qorvrprogram::ReportUnexpectedArgument(kProgram, argument);
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportMissingValue(kProgram, argument);
        if (argument == qorvrprogram::kTokenFileOption) {
            options->tokenFile = value;
            continue;
        }
        if (argument == "--listen") {
            if (value.empty())
                return qorvrprogram::ReportBadValue(kProgram, argument, value, "an address");
            options->listenAddress = value;
            continue;
        }
        long number = 0;
        if (!qorvrprogram::ParseLongInRange(value, 0, 65535, &number))
            return qorvrprogram::ReportBadValue(kProgram, argument, value, "a port number from 0 to 65535");
        options->port = static_cast<int>(number);
    }
    return 0;
}

// Why the port cannot be listened on, in the system's words: the same
// listener the broker makes, tried again. The port may have come free since;
// then the reason is unknown.
std::string ListenFailureReason(int port, const char* address)
{
    QORSocketConnector probe(QORPortBits(port));
    errno = 0;
    if (probe.DeclareOn(address) == 0)
        return "the port was taken, and is free now";
    return errno != 0 ? std::strerror(errno) : "unknown reason";
}

void ReportListenFailure(const char* address)
{
    int port = QORResolveBrokerPort(1);
    if (port < 0)
        std::fprintf(stderr, "%s: no broker port is configured (give --port, or set QORDeviceBroker)\n", kProgram);
    else
        std::fprintf(stderr, "%s: cannot listen on port %d of %s: %s\n", kProgram, QORPortBits(port), address,
                     ListenFailureReason(port, address).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // The broker's own lines (the port it took, the daemons declared) are
    // what an operator watches: shown unless asked otherwise.
    QORTrace::SetDefaultLevel(QORTraceLevel::Info);
    Options options;
    int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    if (int bad = qorvrprogram::CheckEnvironment(kProgram, options.port >= 0))
        return bad;
    if (int refused = qorvrprogram::ApplyTokenFile(kProgram, options.tokenFile))
        return refused;
    const std::string listenAddress = options.listenAddress;
    const int port = options.port;
    qorvrprogram::ApplyBrokerPortOption(port);

    // Taken over before any thread starts, so every thread inherits the mask.
    qorvrprogram::StopSignals stopSignals;
    if (!stopSignals.IsOpen()) {
        std::fprintf(stderr, "qorvr-broker: cannot take over the stop signals\n");
        return 1;
    }

    int result = 0;
    {
        QORDeviceBroker broker;
        SignalStopper stopper(broker, stopSignals);
        if (!listenAddress.empty())
            broker.SetListenAddress(listenAddress.c_str());
        if (broker.Initialize() != 0) {
            ReportListenFailure(listenAddress.empty() ? QORDefaultListenAddress() : listenAddress.c_str());
            result = 1;
        } else {
            stopper.SetListeningPort(broker.GetPort());
            int served = broker.Run();
            result = stopper.StopWasRequested() || served == 0 ? 0 : 1;
        }
    }
    return result;
}
