// qorvr-broker: the device broker in a program of its own.

#include "QORBrokerPort.h"
#include "QORDeviceBroker.h"
#include "QORSocketConnector.h"
#include "QorvrProgramOptions.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void PrintHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: qorvr-broker [--port N] [--listen ADDRESS] [--token-file PATH]\n"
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
                 "  -h, --help  show this help and exit\n"
                 "\n"
                 "Without --port the port is, in this order: the environment variable\n"
                 "QORDeviceBroker, the services entry \"QORDeviceBroker\" for tcp, else the\n"
                 "default port %d, which the other qorvr programs use as well.\n"
                 "\n"
                 "The line \"[VRDaemon] Starting broker. Port number= N\" on standard error\n"
                 "tells the port taken. SIGINT or SIGTERM stops the broker (exit status 0);\n"
                 "a second one ends it at once.\n"
                 "Environment: QORVRIOTimeout, the time in milliseconds after which a silent\n"
                 "peer is dropped (default 10000); QORVRListen, the address to listen on\n"
                 "without --listen (default loopback).\n",
                 qorvrprogram::kTokenFileHelp, QORDefaultBrokerPort);
}

// Waits on its own thread for SIGINT or SIGTERM (blocked in every thread and
// read from a signalfd, so no system call of the broker is interrupted) and
// stops the broker: the stop state first, then a "STOP" request that wakes
// its Accept. A second signal ends the program at once.
class SignalStopper {
public:
    SignalStopper(QORDeviceBroker& broker, int signalFd) : _broker(broker), _signalFd(signalFd)
    {
        if (::pipe2(_quitPipe, O_CLOEXEC) != 0)
            _quitPipe[0] = _quitPipe[1] = -1;
        _thread = std::thread(&SignalStopper::Watch, this);
    }

    ~SignalStopper()
    {
        char byte = 'q';
        while (::write(_quitPipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
        _thread.join();
        ::close(_quitPipe[0]);
        ::close(_quitPipe[1]);
    }

    // The port to wake once the broker listens; 0 before.
    void SetListeningPort(int port) { _port = port; }
    bool StopWasRequested() const { return _stopRequested.load(); }

private:
    void Watch()
    {
        pollfd fds[2] = {{_signalFd, POLLIN, 0}, {_quitPipe[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            if (!fds[0].revents)
                continue;
            signalfd_siginfo info;
            if (::read(_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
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
    int _signalFd;
    int _quitPipe[2];
    std::atomic<int> _port{0};
    std::atomic<bool> _stopRequested{false};
    std::thread _thread;
};

} // namespace

int main(int argc, char** argv)
{
    int port = -1;
    std::string listenAddress;
    std::string tokenFile;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (qorvrprogram::IsHelpOption(argument)) {
            PrintHelp(stdout);
            return 0;
        }
        std::string value;
        bool valueGiven = qorvrprogram::SplitInlineValue(&argument, &value);
        long number = 0;
        bool known = argument == "--port" || argument == "--listen" || argument == qorvrprogram::kTokenFileOption;
        if (!known || (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value)))
            return qorvrprogram::ReportBadOption("qorvr-broker", "bad argument '" + std::string(argv[i]) + "'");
        if (argument == qorvrprogram::kTokenFileOption) {
            tokenFile = value;
            continue;
        }
        if (argument == "--listen") {
            if (value.empty())
                return qorvrprogram::ReportBadOption("qorvr-broker", "--listen needs an address");
            listenAddress = value;
            continue;
        }
        if (!qorvrprogram::ParseLongInRange(value, 0, 65535, &number))
            return qorvrprogram::ReportBadOption("qorvr-broker", "bad argument '" + std::string(argv[i]) + "'");
        port = static_cast<int>(number);
    }
    qorvrprogram::ApplyBrokerPortOption(port);
    if (int refused = qorvrprogram::ApplyTokenFile("qorvr-broker", tokenFile))
        return refused;

    // Blocked before any thread starts, so every thread inherits the mask.
    sigset_t stopSignals = qorvrprogram::StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("qorvr-broker: signalfd");
        return 1;
    }

    int result = 0;
    {
        QORDeviceBroker broker;
        SignalStopper stopper(broker, signalFd);
        if (!listenAddress.empty())
            broker.SetListenAddress(listenAddress.c_str());
        if (broker.Initialize() != 0) {
            std::fprintf(stderr, "qorvr-broker: cannot listen at the broker port on %s (see --help)\n",
                         listenAddress.empty() ? QORDefaultListenAddress() : listenAddress.c_str());
            result = 1;
        } else {
            stopper.SetListeningPort(broker.GetPort());
            int served = broker.Run();
            result = stopper.StopWasRequested() || served == 0 ? 0 : 1;
        }
    }
    ::close(signalFd);
    return result;
}
