// qorvr-simdaemon: a simulated device daemon (tracker, buttons, counter).

#include "SimDevice.h"

#include "QORBrokerPort.h"
#include "QORSockets.h"
#include "QORTrace.h"
#include "QORUtilities.h"
#include "QORVRExecDaemon.h"
#include "QORVRPacing.h"
#include "QORVRThreadedDaemon.h"
#include "QorvrProgramOptions.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

// Runs a simulated input device that declares itself to a broker and streams records to hosts
// until a stop signal comes. main reads the options, puts the broker settings into effect and
// blocks the stop signals before it picks one of two daemon classes, one with a thread of its own
// and one on the program's thread. Both hold a SimDevice and forward the library's virtual calls
// to it: the kinds are enumerated, a stream begins, then records go out one per SendEvent until it
// returns 0. RunThreaded and RunExec each pair their daemon with a wait for signals, and their
// result becomes the exit status.
const char* const kProgram = "qorvr-simdaemon";
// The messages in ParseOptions spell out 63 and 127 as text, so a change to either constant needs
// the same change there.
constexpr int kLongestName = 63;  // what the broker and the host take whole
constexpr int kLongestHost = 127; // the daemon's broker host buffer

void PrintHelp(FILE* out)
{
    // The four conversions are filled in order: the name length, the advertise help, the token
    // file and common options help, and the default port. The joined help string is a temporary
    // that lives until the call returns, so its c_str() stays valid for the print.
    std::fprintf(out,
                 "Usage: qorvr-simdaemon [--name NAME] [--rate HZ] [--kinds LIST] [--host NAME]\n"
                 "                       [--port N] [--listen ADDRESS] [--advertise HOST] [--exec]\n"
                 "                       [--token-file PATH] [--quiet | --verbose]\n"
                 "\n"
                 "A simulated input device. It declares itself to the device broker and\n"
                 "streams records to host applications:\n"
                 "  Tracker  7 doubles: position x, y, z on a circle of radius 1 in the x-z\n"
                 "           plane (one turn every 4 s), then a unit quaternion x, y, z, w;\n"
                 "  Buttons  2 booleans: button 1 pressed in odd seconds, button 2 in odd\n"
                 "           pairs of seconds;\n"
                 "  Counter  1 integer: 1, 2, 3, ... over the Counter records of a stream.\n"
                 "Times count from the start of each stream; the records of a stream cycle\n"
                 "through the kinds in the order declared.\n"
                 "\n"
                 "Options:\n"
                 "  --name NAME   the name the broker lists (default \"SimDevice\", at most\n"
                 "                %d characters)\n"
                 "  --rate HZ     at most HZ records per second, all kinds together\n"
                 "                (default 90); 0 sends them back to back\n"
                 "  --kinds LIST  a comma-separated subset of tracker,buttons,counter (any\n"
                 "                case), in the order to declare them (default all three)\n"
                 "  --host NAME   the machine the broker runs on (default: this machine)\n"
                 "  --broker HOST[:PORT]  the same with the port (an IPv6 address as\n"
                 "                [ADDRESS]:PORT); without --host or --broker, the\n"
                 "                environment variable QORVRBroker gives them\n"
                 "  --port N      the broker's port (1-65535). Overrides the environment\n"
                 "                variable QORDeviceBroker, as qorvr-broker's --port does.\n"
                 "                0 is refused: a broker started with --port 0 takes any free\n"
                 "                port, so give a daemon the port that broker reports.\n"
                 "  --listen ADDRESS\n"
                 "                where hosts reach the daemon: \"loopback\" (the default, or the\n"
                 "                environment variable QORVRListen), \"any\" for every address (hosts\n"
                 "                on other machines), or one address or name; set, it wins\n"
                 "                over where --advertise listens\n"
                 "%s"
                 "  --exec        run the daemon on the program's own thread (the exec daemon)\n"
                 "                instead of a thread of its own (the threaded daemon)\n"
                 "%s"
                 "\n"
                 "Without --port the broker's port is, in this order: the environment\n"
                 "variable QORDeviceBroker, the services entry \"QORDeviceBroker\" for tcp,\n"
                 "else the default port %d, as for qorvr-broker.\n"
                 "The daemon listens on the first free port above the broker's (it tries\n"
                 "101). SIGINT or SIGTERM ends it: a stream under way gets its end marker,\n"
                 "the daemon is undeclared, and the exit status is 0. The exit status is 1\n"
                 "when the daemon could not serve (no broker to declare to, or the broker\n"
                 "does not list it), 2 for bad options\n"
                 "or a bad environment variable (QORDeviceBroker, QORVRIOTimeout, QORVRTrace).\n"
                 "Trace lines: errors, warnings and what the daemon does (info) by default;\n"
                 "--quiet and --verbose win over the environment variable QORVRTrace.\n"
                 "With --exec and the environment variable Dump_Exec_Daemon set, it connects\n"
                 "to nothing and prints 100 records on standard output instead.\n",
                 kLongestName, qorvrprogram::kAdvertiseHelp, (qorvrprogram::kTokenFileHelp + qorvrprogram::CommonOptionsHelp(16)).c_str(), QORDefaultBrokerPort);
}

// Holds the defaults that stand when an option is not given. An empty host or listen address is
// not passed on to the daemon, which then keeps its own choice.
struct Options {
    std::string name = "SimDevice";
    float rate = 90.0f;
    std::vector<SimDevice::Kind> kinds{SimDevice::kTracker, SimDevice::kButtons, SimDevice::kCounter};
    std::string host;
    qorvrprogram::BrokerAddress broker;
    std::string listen;
    std::string advertise;
    int port = -1;
    bool exec = false;
    std::string tokenFile;
};

// Joins whole seconds and microseconds into one number: 12 s and 250000 give 12.25. Stream time is
// the difference between two of these readings, so BeginStream and the record calls must both take
// their time from here.
double StreamClockSeconds()
{
    QORTimeValue now{};
    QORGetCurrentTime(&now);
    return now.seconds + now.subSeconds / 1e6;
}

// Accepts 0 to 1000000 inclusive and writes the rate only on success, so a refused text leaves the
// earlier value in place.
bool ParseRate(const std::string& text, float* rate)
{
    double value = 0.0;
    if (!qorvrprogram::ParseFiniteDouble(text, &value) || value < 0.0 || value > 1e6)
        return false;
    *rate = static_cast<float>(value);
    return true;
}

// 0 when parsed, 1 when help or the version was shown, 2 on a bad argument
// (reported).
int ParseOptions(int argc, char** argv, Options* options)
{
    // The index also moves inside the loop: TakeNextValue gets its address so that a value
    // standing in the next argument is not read again as an option.
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        const qorvrprogram::CommonOption common = qorvrprogram::TakeCommonOption(kProgram, option, PrintHelp);
        if (common == qorvrprogram::CommonOption::kShown)
            return 1;
        if (common == qorvrprogram::CommonOption::kTaken)
            continue;
        // Tested before a value is looked for, because it takes none. With a value attached it
        // does not match here and ends among the unknown options.
        if (option == "--exec") {
            options->exec = true;
            continue;
        }
        std::string value;
        // Both strings go in by address: the option must be left as the bare name for the
        // comparisons below, with an attached value moved into the other string.
        bool valueGiven = qorvrprogram::SplitInlineValue(&option, &value);
        // The name is checked before a value is demanded, so a misspelt last option is reported as
        // unknown rather than as lacking its value. A leading dash decides between an unknown
        // option and a stray argument.
        if (option != "--name" && option != "--rate" && option != "--kinds" && option != "--host" &&
            option != "--broker" && option != "--port" && option != "--listen" &&
            option != qorvrprogram::kAdvertiseOption && option != qorvrprogram::kTokenFileOption)
            return option.rfind("-", 0) == 0 ? qorvrprogram::ReportUnknownOption(kProgram, option)
                                             : qorvrprogram::ReportUnexpectedArgument(kProgram, option);
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportMissingValue(kProgram, option);
        // Stays empty while the value is good. The branches below only fill it in, and the single
        // test after them turns any message into the error return.
        std::string error;
        if (option == "--name") {
            options->name = value;
            if (value.empty() || value.size() > kLongestName)
                error = qorvrprogram::BadValueMessage(option, value, "1 to 63 characters");
        } else if (option == "--rate") {
            if (!ParseRate(value, &options->rate))
                error = qorvrprogram::BadValueMessage(option, value, "a number of records per second, 0 or more");
        } else if (option == "--kinds") {
            // The result can be ignored because a false return comes with a message in error,
            // which the common test picks up.
            SimDevice::ParseKinds(value, &options->kinds, &error);
        } else if (option == "--host") {
            options->host = value;
            if (value.empty() || value.size() > kLongestHost)
                error = qorvrprogram::BadValueMessage(option, value, "1 to 127 characters");
        } else if (option == "--broker") {
            qorvrprogram::ParseBrokerOption(value, &options->broker, &error);
        } else if (option == "--listen") {
            options->listen = value;
            if (value.empty() || value.size() > kLongestHost)
                error = qorvrprogram::BadValueMessage(option, value, "an address of 1 to 127 characters");
        } else if (option == "--port") {
            qorvrprogram::ParseBrokerPortOption(value, &options->port, &error);
        } else if (option == qorvrprogram::kAdvertiseOption) {
            qorvrprogram::ParseAdvertiseOption(value, &options->advertise, &error);
        } else {
            options->tokenFile = value;
        }
        if (!error.empty())
            return qorvrprogram::ReportBadOption(kProgram, error);
    }
    return 0;
}

// The one message of a daemon that could not serve, saying what to do.
void ReportCannotServe(const QORVRDaemon& daemon)
{
    // The library has said why, in its one line.
    if (daemon.GetListingStatus() == QORVRDaemon::kNotListed)
        return;
    // From here on the daemon was not refused a listing, so the reason comes from how far its
    // declaration got.
    std::string why;
    switch (daemon.GetDeclarationStatus()) {
    case QORVRDaemon::kNoBroker:
        // An empty broker host stands for the local machine, so the message says that instead of
        // printing a blank.
        why = std::string("no broker answers at ") + (daemon.GetBrokerHost()[0] ? daemon.GetBrokerHost() : "this machine") +
              " port " + std::to_string(QORResolveBrokerPort(0)) +
              " (start qorvr-broker first, or give its port with --port)";
        break;
    case QORVRDaemon::kRefused: why = "the broker refused the declaration"; break;
    default: why = "it could not listen on a port of its own (is a broker running?)"; break;
    }
    std::fprintf(stderr, "qorvr-simdaemon: the daemon could not serve: %s\n", why.c_str());
}

// The simulated device on a thread of its own.
class SimThreadedDaemon : public QORVRThreadedDaemon {
public:
    // Nothing runs yet after construction; RunThreaded still has to apply the settings and call
    // Start.
    explicit SimThreadedDaemon(const std::vector<SimDevice::Kind>& kinds) : _device(kinds) {}
    ~SimThreadedDaemon() override { Stop(); }

    // The result is dropped on purpose of the protocol: after a failed enumeration SendNextRecord
    // has no references, sends the end marker and returns 0, which ends the stream there.
    void EnumerateEvents() override { _device.Enumerate(*GetClientSocket()); }
    void BeginEvents() override
    {
        // The device's clock and counter restart before the base class begins the stream, so no
        // record can carry the time or count of the previous host's stream.
        _device.BeginStream(StreamClockSeconds());
        QORVRThreadedDaemon::BeginEvents();
    }
    int SendEvent() override { return _device.SendNextRecord(*GetClientSocket(), StreamClockSeconds()); }
    void MainLoop() override
    {
        QORVRThreadedDaemon::MainLoop();
        // Set only after the base loop has returned. RunThreaded polls it from the main thread,
        // hence the atomic.
        _loopOver = 1;
    }
    // True once the loop has returned on its own (it could not declare or accept).
    bool LoopIsOver() const { return _loopOver.load() != 0; }

private:
    SimDevice _device;
    std::atomic<int> _loopOver{0};
};

// The simulated device on the program's thread. The exec daemon does not
// pace; this one paces its own records so that --rate means the same.
class SimExecDaemon : public QORVRExecDaemon {
public:
    SimExecDaemon(const std::vector<SimDevice::Kind>& kinds, float rate) : _device(kinds), _pacing(rate) {}

    void EnumerateEvents() override { _device.Enumerate(*GetClientSocket()); }
    void BeginEvents() override
    {
        // Each stream sends its first record at once; the pacing starts counting from here and
        // delays only the records after it.
        _first = true;
        _device.BeginStream(StreamClockSeconds());
        if (_pacing.IsPaced())
            _pacing.Begin(QORGetCurrentMilliseconds());
        QORVRExecDaemon::BeginEvents();
    }
    int SendEvent() override
    {
        QORSockets& client = *GetClientSocket();
        // A requested stop closes the stream in step with the host: the end marker goes out in
        // place of a record, the host's answer is read, and 0 tells the loop that the stream is
        // over.
        if (_stopRequested.load()) {
            char answer[32];
            client << -1;
            client >> answer;
            return 0;
        }
        // The sleep comes before the record is made, so its time is that of sending and not of the
        // wait's start. A stop that arrives during the sleep is seen at the next call, after one
        // more record has gone out.
        if (_pacing.IsPaced() && !_first)
            QORSleep(static_cast<int>(_pacing.NextSleep(QORGetCurrentMilliseconds())));
        _first = false;
        return _device.SendNextRecord(client, StreamClockSeconds());
    }
    // Asked between clients: 0 after a stop request keeps the daemon from taking another host.
    int ContinueLoop() override { return _stopRequested.load() ? 0 : 1; }
    // A stop that came while the daemon was declaring ends the loop before it
    // waits for a client.
    int IsStopRequested() override { return _stopRequested.load(); }
    int DebugSendEvent() override
    {
        // The dump has no host and so no stream start of its own; the first step begins one. With
        // the three default kinds, 100 records make 33 full cycles and one more Tracker, so the
        // last Counter printed is 33.
        if (_debugSteps++ == 0)
            _device.BeginStream(StreamClockSeconds());
        std::printf("%s\n", SimDevice::Describe(_device.NextRecord(StreamClockSeconds())).c_str());
        return 1;
    }

    // From the signal thread: ends the stream at its next record and the loop
    // after its client; the caller then wakes a loop that waits for a client.
    void RequestStop() { _stopRequested = 1; }

private:
    SimDevice _device;
    QORVRPacing _pacing;
    bool _first = true;
    int _debugSteps = 0;
    // Written by the watcher thread in RunExec and read by the loop on the program's thread.
    std::atomic<int> _stopRequested{0};
};

// Applies the settings, starts the daemon's thread and then stays in a loop that waits for a
// signal or for the daemon to give up. Settings go in before Start, since the new thread works
// from them.
int RunThreaded(const Options& options)
{
    SimThreadedDaemon daemon(options.kinds);
    daemon.SetName(options.name.c_str());
    daemon.SetMaxFrequency(options.rate);
    if (!options.host.empty())
        daemon.SetBrokerHost(options.host.c_str());
    if (!options.listen.empty())
        daemon.SetListenAddress(options.listen.c_str());
    daemon.SetAdvertiseHost(options.advertise.c_str());
    if (daemon.Start() != 1)
        return 1;

    // sigtimedwait can only collect signals that are blocked, which main has seen to. Its timeout
    // is 200 * 1000 * 1000 ns, or 0.2 s, so a daemon that gave up is noticed within about that
    // time.
    sigset_t signals = qorvrprogram::StopSignals();
    const timespec poll{0, 200 * 1000 * 1000};
    for (;;) {
        // A positive result is the signal's number. A timeout or an interruption gives -1 and
        // falls through to the check of the loop. As the signal is tested first, a stop that
        // coincides with the loop's end still exits with 0.
        if (sigtimedwait(&signals, nullptr, &poll) > 0) {
            daemon.Stop();
            return 0;
        }
        if (daemon.LoopIsOver()) {
            daemon.Stop();
            ReportCannotServe(daemon);
            return 1;
        }
    }
}

int RunExec(const Options& options, int argc, char** argv, char** envp)
{
    // QORVRExecDaemonMain is not handed this object, so the daemon must be built and fully set up
    // before that call and outlive it. The rate goes to the constructor because the class does its
    // own pacing.
    SimExecDaemon daemon(options.kinds, options.rate);
    daemon.SetName(options.name.c_str());
    if (!options.host.empty())
        daemon.SetBrokerHost(options.host.c_str());
    if (!options.listen.empty())
        daemon.SetListenAddress(options.listen.c_str());
    daemon.SetAdvertiseHost(options.advertise.c_str());

    // Waits for SIGINT or SIGTERM; SIGUSR1 only says the run is over.
    std::atomic<int> stoppedBySignal{0};
    // The thread refers to two locals of this function, so the join below must happen on the way
    // out whatever ended the run.
    std::thread watcher([&daemon, &stoppedBySignal] {
        sigset_t signals = qorvrprogram::StopSignals();
        sigaddset(&signals, SIGUSR1);
        int received = 0;
        // sigwait returns 0 once it has taken a signal and an error number otherwise, so the loop
        // repeats until there is one.
        while (sigwait(&signals, &received) != 0) {
        }
        if (received == SIGUSR1)
            return;
        // Set before the stop is requested: the loop may end right after RequestStop, and the main
        // thread must then find the flag up, or it would report a failure and exit with 1.
        stoppedBySignal = 1;
        daemon.RequestStop();
        // Wakes a loop that waits for a client; the loop is on this machine.
        QORSockets stopper(-1, nullptr);
        stopper.SetProtocol(1);
        // A failed connection is ignored: when nothing is listening there is no wait to break, and
        // the stop flag alone ends the loop.
        if (stopper.Connect(daemon.GetOwnPort(), "localhost") == 0) {
            stopper << "STOP";
            stopper.Close();
        }
    });

    QORVRExecDaemonMain(argc, argv, envp);
    // When the daemon ended by itself the watcher still sits in sigwait, and the join would never
    // return without this signal. If a stop signal slips in just before, the watcher has finished
    // but is not yet joined, so its handle is still good.
    if (!stoppedBySignal.load())
        pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    // The flag is read again after the join, when the watcher can no longer change it. A dump run
    // also ends by itself, and that counts as success.
    if (stoppedBySignal.load() || QORGetEnv("Dump_Exec_Daemon"))
        return 0;
    ReportCannotServe(daemon);
    return 1;
}

} // namespace

int main(int argc, char** argv, char** envp)
{
    // The daemon's own lines (declared, a host connected) show unless asked
    // otherwise: scripts wait for "Daemon declared to the broker.".
    QORTrace::SetDefaultLevel(QORTraceLevel::Info);
    Options options;
    // 1 means that help or the version was shown, which is a success for the shell; the other
    // nonzero result becomes exit status 2.
    int parsed = ParseOptions(argc, argv, &options);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    // The run functions never look at the port, the broker address or the token file, so those
    // take effect through this call. It may also rewrite the host, which the run functions do
    // read, and a nonzero result is the exit status.
    if (int refused = qorvrprogram::ApplyDaemonSettings(kProgram, options.host, options.broker, options.port,
                                                        options.tokenFile, &options.host))
        return refused;

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals are taken only where the program waits for them.
    sigset_t signals = qorvrprogram::StopSignals();
    // SIGUSR1 ends a process by default; blocked, it stays pending until the watcher in RunExec
    // takes it.
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Line buffering makes each dumped record appear as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return options.exec ? RunExec(options, argc, argv, envp) : RunThreaded(options);
}
