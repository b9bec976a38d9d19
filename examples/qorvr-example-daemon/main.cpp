// qorvr-example-daemon: the smallest device daemon, to copy for a new driver.
//
// It declares a device named "ExampleDevice" with two kinds of events,
//   "Dial"    1 integer (the step count) and 1 double (the angle in degrees),
//   "Button"  1 boolean (pressed or not),
// and streams them at 60 records per second while a host listens. The
// broker's port comes from --port, else the environment variable
// QORDeviceBroker, else the services entry "QORDeviceBroker", else 7700.
// SIGINT (Ctrl-C) or SIGTERM stops it cleanly, with exit status 0 (on
// Windows: Ctrl+C or Ctrl+Break).

#include "../common/ExampleCommandLine.h" // --port, --help and the rest, shared with the example host
#include "../common/ExampleStopSignals.h" // SIGINT and SIGTERM, shared with the example host
#include "QORVR.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

class ExampleDaemon : public QORVRThreadedDaemon {
public:
    // The loop thread still calls SendEvent until Stop returns, so a derived
    // daemon stops in its own destructor.
    ~ExampleDaemon() override { Stop(); }

    // "EVENT_ENUM": each kind's name and its numbers of integers, booleans and
    // doubles; the host answers with the reference that tags its records.
    void EnumerateEvents() override
    {
        QORSockets& host = *GetClientSocket();
        host << "EVENT";
        host << "Dial" << 1 << 0 << 1;
        host >> _dialReference;
        host << "Button" << 0 << 1 << 0;
        host >> _buttonReference;
        host << "END_EVENT";
    }

    // One record per call, the kinds in turn: the reference, the integers,
    // the booleans (one int each), the doubles. The host answers "OK" for the
    // next record; anything else ends the stream.
    int SendEvent() override
    {
        QORSockets& host = *GetClientSocket();
        ++_records;
        if (_records % 2 == 1) {
            int steps = static_cast<int>(_records / 2);
            host << _dialReference << steps << steps * 7.5;
        } else {
            host << _buttonReference << static_cast<int>((_records / 60) % 2);
        }
        char answer[32];
        host >> answer;
        return std::strcmp(answer, "OK") == 0 ? 1 : 0;
    }

    // Not needed by a daemon: lets main tell "could not declare" from "runs".
    void MainLoop() override
    {
        QORVRThreadedDaemon::MainLoop();
        _loopOver = 1;
    }
    bool LoopIsOver() const { return _loopOver.load() != 0; }

private:
    int _dialReference = 0;
    int _buttonReference = 0;
    long _records = 0;
    std::atomic<int> _loopOver{0};
};

namespace {

const char* const kProgram = "qorvr-example-daemon";

void PrintHelp()
{
    std::printf("Usage: %s [--port N] [--quiet | --verbose]\n"
                "\n"
                "A device daemon named \"ExampleDevice\" with the kinds \"Dial\" (1 integer,\n"
                "1 double) and \"Button\" (1 boolean), streamed at 60 records per second.\n"
                "\n",
                kProgram);
    example::PrintCommonHelp();
    std::printf("SIGINT (Ctrl-C) or SIGTERM ends the daemon with status 0; status 1 when no\n"
                "broker takes its declaration, 2 for bad options.\n");
}

// 0 to run; -1 after help or the version (exit 0); 2 for bad options.
int ParseOptions(int argc, char** argv, int* port)
{
    for (int i = 1; i < argc; ++i) {
        const int taken = example::TakeOption(kProgram, argc, argv, &i, port, PrintHelp);
        if (taken != example::kOperand) {
            if (taken != 0)
                return taken;
            continue;
        }
        // The daemon takes no operands.
        return example::BadOption(kProgram, std::string("unexpected argument '") + argv[i] + "'");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // "Daemon declared to the broker." and the hosts that connect: shown
    // unless --quiet or QORVRTrace asks otherwise.
    QORTrace::SetDefaultLevel(QORTraceLevel::Info);
    int port = -1;
    if (int status = ParseOptions(argc, argv, &port))
        return status < 0 ? 0 : status;
    if (!example::ApplyBrokerSettings(kProgram, port))
        return 2;

    example::StopOnSignals();
    ExampleDaemon daemon;
    daemon.SetName("ExampleDevice");
    daemon.SetBrokerHost("localhost");
    daemon.SetMaxFrequency(60.0f);
    if (daemon.Start() != 1)
        return 1;

    while (!example::stopRequested) { // looked at five times a second
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (daemon.LoopIsOver()) {
            std::fprintf(stderr,
                         "%s: no broker to declare to at localhost port %d: start qorvr-broker first, or give "
                         "its port with --port\n",
                         kProgram, QORResolveBrokerPort(0));
            return 1;
        }
    }
    daemon.Stop(); // ends a stream with its end marker and undeclares the daemon
    return 0;
}
