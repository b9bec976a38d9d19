// qorvr-monitor: the host program a user runs first. Lists the devices the
// broker knows with their kinds of events, streams events as text or JSON
// lines, and lets a user pick a kind to watch.

#include "EventLine.h"
#include "QORSharedToken.h"
#include "EventPrinter.h"
#include "KindSpec.h"
#include "OutputBuffer.h"

#include "QORApplication.h"
#include "QORBrokerPort.h"
#include "QORDlgWindow.h"
#include "QOREventChoicePanel.h"
#include "QORSockets.h"
#include "QORTerminalPanelDriver.h"
#include "QORUtilities.h"
#include "QORVRDispatcherOnIdle.h"
#include "QORVRManager.h"
#include "QORWaitSockets.h"
#include "QorvrProgramOptions.h"
#include "StopSignals.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Reads the command line, checks that a broker answers, and then lists devices or streams events.
// The list command walks a KindTable, while watch and pick first fill a list of kinds and hand it
// to Watch. Watch connects an EventPrinter to those kinds, runs the application's loop until a
// limit, a deadline or a stop signal, and then drains the output and reports what was dropped. The
// command functions return the exit status, 0 for success, and main passes it on.
const char* const kProgram = "qorvr-monitor";

// Also handed to TakeCommonOption as the function that shows the help. The text is a format: %s
// takes the help of the token file and common options, %d the default port, so a literal percent
// sign added here must be doubled.
void PrintHelp(FILE* out)
{
    std::fprintf(out,
                 "Usage: qorvr-monitor [--broker HOST[:PORT]] [--port N] list [--json]\n"
                 "       qorvr-monitor [--broker HOST[:PORT]] [--port N] watch [--json] [--count N]\n"
                 "                     [--duration SECONDS] [DEVICE/KIND[#NUMBER] ...]\n"
                 "       qorvr-monitor [--broker HOST[:PORT]] [--port N] pick [--json] [--count N]\n"
                 "                     [--duration SECONDS]\n"
                 "\n"
                 "Looks at the input devices the device broker knows.\n"
                 "\n"
                 "Commands:\n"
                 "  list   every device (identifier and name) with its kinds of events\n"
                 "         (name#number and reference); with --json one object per device\n"
                 "         and line: {\"id\":0,\"device\":\"SimDevice\",\"kinds\":[{\"kind\":\"LOST\",\n"
                 "         \"number\":1,\"ref\":0},...]}\n"
                 "  watch  prints one line per event as it arrives: time stamp, device,\n"
                 "         kind#number, reference, event identifier, then the integers,\n"
                 "         booleans and doubles. Watches the kinds named (number 1 when\n"
                 "         none is given, as in SimDevice/Counter or SimDevice/Counter#2),\n"
                 "         or every kind of every device when none is named. The kind is\n"
                 "         what follows the last '/', so a device name may hold '/'\n"
                 "         (Rig/Left/Tracker); its number follows its last '#'.\n"
                 "  pick   shows the kinds numbered, reads the number of a kind, then watches it\n"
                 "\n"
                 "Options:\n"
                 "  --broker HOST[:PORT]  the broker on another machine (default: this\n"
                 "                    machine, at localhost); an IPv6 address as [ADDRESS]:PORT.\n"
                 "                    Without it, the environment variable QORVRBroker gives it.\n"
                 "  --port N          the broker's port (1-65535). Overrides the environment\n"
                 "                    variable QORDeviceBroker, as for the other programs.\n"
                 "  --json            one JSON object per line, with the keys time (seconds),\n"
                 "                    device, kind, number, ref, id, ints, bools (0 or 1) and\n"
                 "                    doubles (exact; null for NaN and infinities). Text\n"
                 "                    lines show doubles with six significant digits.\n"
                 "  --count N         stop after N events\n"
                 "  --duration SECS   stop after that many seconds (decimals allowed)\n"
                 "%s"
                 "\n"
                 "Without --port the broker's port is, in this order: the environment\n"
                 "variable QORDeviceBroker, the services entry \"QORDeviceBroker\" for tcp,\n"
                 "else the default port %d.\n"
                 "watch and pick stop on SIGINT (Ctrl-C) or SIGTERM too. Exit status: 0 when\n"
                 "done, 1 when no broker answers, a named kind does not exist or nothing can\n"
                 "be watched, 2 for bad options, a token file that cannot be used or a bad\n"
                 "environment variable\n"
                 "(QORDeviceBroker, QORVRIOTimeout, QORVRTrace). Trace lines of the library:\n"
                 "errors and warnings only, unless --verbose or QORVRTrace asks for more.\n",
                 (qorvrprogram::kTokenFileHelp + qorvrprogram::CommonOptionsHelp(20)).c_str(), QORDefaultBrokerPort);
}

// The defaults stand for "not given": port -1, count 0 for no limit, and no kinds for every kind.
// The parser accepts neither a count nor a duration of 0, so the defaults cannot be mistaken for a
// user's value.
struct Options {
    std::string command;
    qorvrprogram::BrokerAddress broker;
    int port = -1;
    bool json = false;
    long count = 0;
    double duration = 0.0; // 0: no limit
    std::string tokenFile;
    std::vector<KindSpec> kinds;
};

bool ParseSeconds(const std::string& text, double* value)
{
    // Zero is refused because a duration of 0 means no limit in Options. On failure *value keeps
    // what it had.
    double parsed = 0.0;
    if (!qorvrprogram::ParseFiniteDouble(text, &parsed) || parsed <= 0.0 || parsed > 1e7)
        return false;
    *value = parsed;
    return true;
}

// ParseOptions hands this result straight back, and main turns anything but 0 and 1 into exit
// status 2.
int BadOption(const std::string& message)
{
    return qorvrprogram::ReportBadOption(kProgram, message);
}

// 0 when parsed, 1 when help or the version was shown, 2 on a bad argument
// (reported).
int ParseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Common options are tried first, so they work at any position, before the command as well
        // as after it.
        const qorvrprogram::CommonOption common = qorvrprogram::TakeCommonOption(kProgram, argument, PrintHelp);
        if (common == qorvrprogram::CommonOption::kShown)
            return 1;
        if (common == qorvrprogram::CommonOption::kTaken)
            continue;
        // Words without "--" are told apart by order: the first is the command, the later ones are
        // kinds, which only watch accepts. Options may stand anywhere between them, so "--json
        // watch" and "watch --json" mean the same.
        if (argument.rfind("--", 0) != 0) {
            if (options->command.empty()) {
                options->command = argument;
                if (argument != "list" && argument != "watch" && argument != "pick")
                    return BadOption("unknown command '" + argument + "'");
                continue;
            }
            if (options->command != "watch")
                return BadOption("unexpected argument '" + argument + "': " + options->command + " takes no kind names");
            KindSpec spec;
            std::string error;
            if (!KindSpec::Parse(argument, &spec, &error))
                return BadOption(error);
            options->kinds.push_back(spec);
            continue;
        }
        std::string value;
        // A value joined to its option is split off here, so that the comparisons below see the
        // bare option name.
        bool valueGiven = qorvrprogram::SplitInlineValue(&argument, &value);
        if (argument == "--json") {
            if (valueGiven)
                return BadOption("option '--json' takes no value");
            options->json = true;
            continue;
        }
        // The name is checked before a value is fetched, so an unknown option is reported as such
        // and does not swallow the next argument.
        if (argument != "--broker" && argument != "--port" && argument != "--count" && argument != "--duration" &&
            argument != qorvrprogram::kTokenFileOption)
            return qorvrprogram::ReportUnknownOption(kProgram, argument);
        // i is passed by address because a value taken from the next argument must not be read
        // again by the loop as a command or a kind.
        if (!valueGiven && !qorvrprogram::TakeNextValue(argc, argv, &i, &value))
            return qorvrprogram::ReportMissingValue(kProgram, argument);
        long number = 0;
        std::string error;
        // The last branch is --duration by elimination, since the check above lets only five names
        // through. Another option with a value needs its name in that check and a branch of its
        // own before the last one.
        if (argument == qorvrprogram::kTokenFileOption) {
            options->tokenFile = value;
        } else if (argument == "--broker") {
            if (!qorvrprogram::ParseBrokerOption(value, &options->broker, &error))
                return BadOption(error);
        } else if (argument == "--port") {
            if (!qorvrprogram::ParseBrokerPortOption(value, &options->port, &error))
                return BadOption(error);
        } else if (argument == "--count") {
            if (!qorvrprogram::ParseLongInRange(value, 1, 1000000000L, &number))
                return qorvrprogram::ReportBadValue(kProgram, argument, value, "a number of events, 1 or more");
            options->count = number;
        } else if (!ParseSeconds(value, &options->duration)) {
            return qorvrprogram::ReportBadValue(kProgram, argument, value, "a number of seconds above 0");
        }
    }
    if (options->command.empty())
        return BadOption("a command is needed: list, watch or pick");
    // Checked after the loop because these options may come before the command. A count that was
    // given is at least 1, so nonzero means given.
    if (options->command == "list" && (options->count || options->duration > 0.0))
        return BadOption("list takes no --count or --duration");
    return 0;
}

// The broker answers "OK" to "PING" when it runs. A connection that fails
// leaves its cause in *cause ("Connection refused"; "" when none is known).
bool BrokerAnswers(const char* host, int port, std::string* cause)
{
    // A connection of its own, used for this one question and closed before main creates the
    // manager.
    QORSockets broker(-1, nullptr);
    broker.SetProtocol(1);
    if (QORSharedToken::ConnectAndProve(broker, port, host) != 0) {
        *cause = broker.GetFailText();
        return false;
    }
    broker << "PING";
    // Cleared first, so that if the read leaves it untouched the comparison sees an empty text and
    // not stray bytes.
    char answer[64] = "";
    broker >> answer;
    broker.Close();
    // A broker that was reached but answered something else leaves *cause as it was, and main's
    // message then carries no reason.
    return std::strcmp(answer, "OK") == 0;
}

// The name is returned raw; callers that print it as text pass it through TextName first.
std::string KindName(const QORVRDeviceEvent& event)
{
    return std::string(static_cast<const char*>(event.GetEventName())) + "#" + std::to_string(event.GetNumber());
}

// Every kind of every device, devices in box order, kinds in enumeration order.
class KindTable {
public:
    // Takes the devices, their names and their kinds once, at construction; a device that comes
    // later is not in the table. The library's collections are indexed from 1, hence the loop's
    // bounds.
    explicit KindTable(QORVRManager& manager)
    {
        QORRawCollint ids = manager.GetDeviceDriverList();
        for (int i = 1; i <= ids.Size(); ++i) {
            Device device{ids[i], static_cast<const char*>(manager.GetDeviceDriverName(ids[i])),
                          manager.GetEventList(ids[i])};
            _devices.push_back(std::move(device));
        }
    }

    // Tells whether there are devices, not kinds: a device without any kind still makes the table
    // non-empty.
    bool Empty() const { return _devices.empty(); }

    // Calls visit(id, name, event) for each kind. A device without kinds is passed over here, so
    // code that must show it uses ForEachDevice.
    template <typename Visit>
    void ForEachKind(Visit visit)
    {
        for (Device& device : _devices)
            for (int e = device.events.Size(); e >= 1; --e) // latest enumerated first in the list
                visit(device.id, device.name, device.events[e]);
    }

    template <typename Visit>
    void ForEachDevice(Visit visit)
    {
        for (Device& device : _devices)
            visit(device.id, device.name);
    }

private:
    struct Device {
        int id;
        std::string name;
        QORListValQORVRDeviceEvent events;
    };
    std::vector<Device> _devices;
};

// A listing that broke is an error, never "no device": 1 after the message.
int ReportBrokenListing(QORVRManager& manager)
{
    // Callers ask this before they build a KindTable, because an empty table alone cannot tell a
    // broken listing from a broker without devices.
    const int status = manager.GetEnumerationStatus();
    if (status == 0)
        return 0;
    std::fprintf(stderr, "qorvr-monitor: cannot list the devices of the broker at %s port %d: %s\n",
                 static_cast<const char*>(manager.GetBrokerHost()), manager.GetBrokerPort(),
                 QORVRManager::GetEnumerationStatusText(status));
    return 1;
}

// A device whose kind listing broke: true after the message.
bool ReportBrokenDevice(QORVRManager& manager, int id, const std::string& name)
{
    // The listings go on with the next device after this; they only remember the failure for their
    // exit status.
    if (!manager.IsDeviceListingBroken(id))
        return false;
    std::fprintf(stderr, "qorvr-monitor: device %d (%s): its kind listing broke off or was refused\n", id,
                 TextName(name).c_str());
    return true;
}

// One JSON object per device and line, in the key style of watch --json; a
// broken listing is told on standard error, as by List.
int ListJson(QORVRManager& manager)
{
    if (ReportBrokenListing(manager) != 0)
        return 1;
    // With no device nothing is printed and the result is 0, so a program reading the lines does
    // not meet a sentence that is not JSON.
    KindTable table(manager);
    int result = 0;
    table.ForEachDevice([&](int id, const std::string& name) {
        std::string line = "{\"id\":" + std::to_string(id) + ",\"device\":" + JsonString(name) + ",\"kinds\":[";
        bool first = true;
        // The whole table is walked once per device and the kinds of other devices are skipped: 3
        // devices with 10 kinds each make 90 visits. A device without kinds thus still gets its
        // line, with "kinds":[].
        table.ForEachKind([&](int kindDevice, const std::string&, QORVRDeviceEvent& event) {
            if (kindDevice != id)
                return;
            // The comma goes before each kind but the first, so none trails at the end.
            line += first ? "" : ",";
            first = false;
            line += "{\"kind\":" + JsonString(static_cast<const char*>(event.GetEventName())) +
                    ",\"number\":" + std::to_string(event.GetNumber()) +
                    ",\"ref\":" + std::to_string(event.GetReference()) + "}";
        });
        // Printed through "%s" because a device name may hold a percent sign, which must not be
        // read as a format.
        std::printf("%s]}\n", line.c_str());
        if (ReportBrokenDevice(manager, id, name))
            result = 1;
    });
    // printf only fills a buffer, so a failed write may first show at the flush; it turns the exit
    // status into 1.
    return std::fflush(stdout) == 0 ? result : 1;
}

int List(QORVRManager& manager)
{
    if (ReportBrokenListing(manager) != 0)
        return 1;
    KindTable table(manager);
    // A broker without devices is a valid answer: it gets a sentence and exit status 0, unlike a
    // broken listing.
    if (table.Empty()) {
        std::string broker = qorvrprogram::HostPortText(static_cast<const char*>(manager.GetBrokerHost()),
                                                        QORPortBits(manager.GetBrokerPort()));
        std::printf("The broker at %s lists no device.\n", broker.c_str());
        return 0;
    }
    int result = 0;
    table.ForEachDevice([&](int id, const std::string& name) {
        std::printf("device %d  %s\n", id, TextName(name).c_str());
        table.ForEachKind([&](int kindDevice, const std::string&, QORVRDeviceEvent& event) {
            // Names shorter than 24 characters are padded to line up the references; a longer one
            // is not cut, it pushes its reference to the right.
            if (kindDevice == id)
                std::printf("    %-24s ref %d\n", TextName(KindName(event)).c_str(), event.GetReference());
        });
        if (ReportBrokenDevice(manager, id, name))
            result = 1;
    });
    return result;
}

long long NowMilliseconds()
{
    return QORGetCurrentMilliseconds();
}

// How often a watch asks the broker again for its devices; the environment
// variable QORVRFollowPeriod (milliseconds, 0: never) may change it.
constexpr int DefaultFollowPeriodMs = 1000;

int FollowPeriodMs()
{
    // A text that is no number, or lies outside 0 to 3600000 (one hour), is passed over silently
    // and the default holds.
    const char* text = std::getenv("QORVRFollowPeriod");
    long value = 0;
    if (text && qorvrprogram::ParseLongInRange(text, 0, 3600000L, &value))
        return static_cast<int>(value);
    return DefaultFollowPeriodMs;
}

// The milliseconds left to the deadline (-1: none), at least 0.
int TimeLeft(long long deadline)
{
    if (deadline < 0)
        return -1;
    long long left = deadline - NowMilliseconds();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The shorter of two waits in milliseconds (negative: without limit).
int Sooner(int aMs, int bMs)
{
    // A plain minimum would let -1 win, although it means the longest wait. So (-1, 10) gives 10,
    // (500, 10) gives 10, and only (-1, -1) stays without limit.
    if (aMs < 0 || bMs < 0)
        return aMs < 0 ? bMs : aMs;
    return aMs < bMs ? aMs : bMs;
}

// Drives the application's main loop from this program's own poll: the
// loop's wake descriptor, the stop signals, the output while lines wait for
// it, and the deadline. 1 when a stop signal came.
int RunUntilDone(QORApplication& app, EventPrinter& printer, OutputBuffer& output, long long deadline,
                 qorvrprogram::StopSignals& signals)
{
    // The tests below use these positions. The output stands last so that it can be left out by
    // passing a count of 2 instead of 3.
    QORWaitEntry fds[3] = {{app.GetWakeFd(), kQORWaitReadable, 0}, {signals.Fd(), kQORWaitReadable, 0}, {output.Fd(), kQORWaitWritable, 0}};
    while (!printer.Done()) {
        const int timeout = TimeLeft(deadline);
        if (timeout == 0)
            return 0;
        // An output with room is writable nearly all the time, so watching it with nothing pending
        // would end each wait at once and keep the loop spinning.
        const size_t watched = output.Pending() ? 3 : 2;
        // An interrupted wait goes on with the round; any other failure ends the watch, with the
        // result of a normal end.
        if (QORWaitForSockets(fds, watched, Sooner(timeout, output.RetryMs())) < 0 && errno != EINTR)
            return 0;
        // Looked at before the output and the events, so a stop request does not wait for another
        // round of printing.
        if (fds[1].revents && signals.Take())
            return 1;
        // An output that cannot be polled reports nothing in revents; there RetryMs is not
        // negative while lines are pending, and each wake-up tries the flush again.
        if (watched == 3 && (fds[2].revents || output.RetryMs() >= 0))
            printer.Flush();
        // Runs in every round that gets this far, also when the wait merely timed out, because the
        // application's loop advances here only through this call. Whether the printer is done is
        // then tested at the top.
        app.ProcessEvents(0);
    }
    return 0;
}

// The lines still buffered, written while the reader takes them, until the
// deadline or a stop signal.
void DrainOutput(EventPrinter& printer, OutputBuffer& output, long long deadline, qorvrprogram::StopSignals& signals)
{
    // The application's wake descriptor is left out, since its loop is not driven while the output
    // drains.
    QORWaitEntry fds[2] = {{signals.Fd(), kQORWaitReadable, 0}, {output.Fd(), kQORWaitWritable, 0}};
    // One attempt is made before any wait. When the watch ended at its deadline, the time left
    // below is 0 and this is the only attempt.
    printer.Flush();
    // After a failed write the unwritten bytes stay pending, so without the test of OutputError
    // the loop would try the broken output again and again.
    while (output.Pending() && printer.OutputError() == 0) {
        const int timeout = TimeLeft(deadline);
        // Without a deadline the wait lasts as long as the reader needs; a stop signal is then the
        // way out, and it leaves the remaining lines unwritten.
        if (timeout == 0 || (QORWaitForSockets(fds, 2, Sooner(timeout, output.RetryMs())) < 0 && errno != EINTR) ||
            fds[0].revents)
            return;
        printer.Flush();
    }
}

// The watched devices' comings and goings, told on standard error.
struct WatchNotices {
    // A set, because several watched kinds may belong to one device.
    std::set<std::string> devices;

    // Static, so that it can be registered as a plain function; the object comes back through
    // data, and must therefore live until the callback is removed.
    static void OnDeviceChange(void* data, int change, int, const char* name)
    {
        auto* notices = static_cast<WatchNotices*>(data);
        // The manager may report devices nobody asked to watch, so only the names collected by
        // Watch are told.
        if (!name || !notices->devices.count(name))
            return;
        if (change == QORDeviceLost)
            std::fprintf(stderr, "qorvr-monitor: device %s is lost; watching for its return\n", TextName(name).c_str());
        else if (change == QORDeviceBack)
            std::fprintf(stderr, "qorvr-monitor: device %s is back\n", TextName(name).c_str());
    }
};

// Two separate losses: lines that found no room in the output buffer, and events the manager
// counted as dropped for each kind.
void ReportDrops(QORVRManager& manager, QORListValQORVRDeviceEvent& kinds, const OutputBuffer& output)
{
    if (output.Dropped() > 0)
        std::fprintf(stderr, "qorvr-monitor: %lld events not written: the output did not keep up\n", output.Dropped());
    for (int i = 1; i <= kinds.Size(); ++i) {
        const long long dropped = manager.GetDroppedEventCount(kinds[i]);
        if (dropped > 0)
            std::fprintf(stderr, "qorvr-monitor: %s: %lld events dropped by the host's backlog bound\n",
                         TextName(KindName(kinds[i])).c_str(), dropped);
    }
}

int Watch(QORApplication& app, QORVRManager& manager, QORListValQORVRDeviceEvent& kinds, const Options& options,
          qorvrprogram::StopSignals& signals)
{
    // Rounded up, so that a tiny duration does not become 0 and end the watch at once: 0.0004
    // seconds make 1 millisecond. The value -1 means no deadline.
    const long long deadline =
        options.duration > 0.0 ? NowMilliseconds() + static_cast<long long>(std::ceil(options.duration * 1000.0)) : -1;
    // OutputBuffer writes to the descriptor directly, past stdio, so text still waiting in stdout
    // would otherwise come out after the events.
    std::fflush(stdout);
    // A local object, so its destructor puts the descriptor's flags back on return. It is declared
    // before the printer is made because the printer keeps a reference to it.
    OutputBuffer output(OutputBuffer::StandardOutput());
    WatchNotices notices;
    for (int i = 1; i <= kinds.Size(); ++i)
        notices.devices.insert(static_cast<const char*>(manager.GetDeviceDriverName(kinds[i].GetDeviceDriverID())));
    // Registered before the following starts, so that the first change it finds is already told.
    const int changeCallback = manager.AddDeviceChangeCallback(&WatchNotices::OnDeviceChange, &notices);
    manager.FollowDevices(FollowPeriodMs());
    auto* printer = new EventPrinter(manager, output, options.json, options.count);
    auto* dispatcher = new QORVRDispatcherOnIdle();
    int callback = dispatcher->AddDeviceCallback(printer, kinds,
                                                 static_cast<QORSubscriberMethod>(&EventPrinter::OnDeviceEvent), nullptr);
    int result = 0;
    // A failure here does not return early: the releases and removals below are needed in either
    // case.
    if (callback <= 0) {
        std::fprintf(stderr, "qorvr-monitor: the kinds cannot be watched (their devices are gone)\n");
        result = 1;
    } else {
        const int stopped = RunUntilDone(app, *printer, output, deadline, signals);
        // Stopped by a signal: what the reader has not taken goes with us.
        if (!stopped)
            DrainOutput(*printer, output, deadline, signals);
        // EPIPE means that the reader has gone, as with "| head", which is a normal end; other
        // write errors are reported and make the exit status 1.
        if (printer->OutputError() != 0 && printer->OutputError() != EPIPE) {
            std::fprintf(stderr, "qorvr-monitor: cannot write the events: %s\n", std::strerror(printer->OutputError()));
            result = 1;
        }
    }
    // The order matters: the change callback is removed while notices still exists, and the
    // dispatcher, which calls the printer, is released before the printer.
    manager.FollowDevices(0);
    manager.RemoveDeviceChangeCallback(changeCallback);
    dispatcher->Release(); // removes the callback: the daemons' streams stop
    printer->Release();
    ReportDrops(manager, kinds, output);
    return result;
}

// The kinds named on the command line, or every kind of every device.
int ChooseNamedKinds(QORVRManager& manager, const Options& options, QORListValQORVRDeviceEvent* kinds)
{
    if (ReportBrokenListing(manager) != 0)
        return 1;
    if (options.kinds.empty()) {
        KindTable table(manager);
        // An empty result is judged by kinds and not by devices, so devices that offer no kind
        // also end here with 1.
        table.ForEachKind([&](int, const std::string&, QORVRDeviceEvent& event) { kinds->Append(event); });
        if (kinds->Size() == 0) {
            std::fprintf(stderr, "qorvr-monitor: the broker lists no device to watch\n");
            return 1;
        }
        return 0;
    }
    for (const KindSpec& spec : options.kinds) {
        // FindEvent reports through this flag, and the event it returns is used only when the flag
        // is set. The first kind not found ends the command, even if earlier ones were found, so a
        // watch does not start with part of what was asked.
        unsigned char found = 0;
        QORVRDeviceEvent prototype = manager.FindEvent(spec.device.c_str(), spec.kind.c_str(), spec.number, found);
        if (!found) {
            std::fprintf(stderr, "qorvr-monitor: no kind %s#%d on a device named %s (see qorvr-monitor list)\n",
                         spec.kind.c_str(), spec.number, spec.device.c_str());
            return 1;
        }
        kinds->Append(prototype);
    }
    return 0;
}

// Shows the event choice panel on the terminal; the chosen kind, or 1.
int Pick(QORVRManager& manager, QORListValQORVRDeviceEvent* kinds, qorvrprogram::StopSignals& signals)
{
    KindTable table(manager);
    QORListValQORVRDeviceEvent offered;
    QORDlgWindow host(nullptr, "qorvr-monitor");
    auto* panel = new QOREventChoicePanel(&host, "EventChoice"); // belongs to host until OK
    // The panel's entries and offered grow in step, so a position in the one gives the event in
    // the other.
    table.ForEachKind([&](int, const std::string& device, QORVRDeviceEvent& event) {
        offered.Append(event);
        panel->AddEventInList(TextName(device + "/" + KindName(event)).c_str());
    });
    // The prompt and the lines go to the terminal, standard output carries
    // only events. Ctrl-C at the prompt ends the program at once.
    signals.LeaveToSystem(true);
    int chosen = QORTerminalPanelDriver(stdin, stderr).Choose(panel);
    // Taken back before Watch runs, because its loop waits for the stop signals on their
    // descriptor.
    signals.LeaveToSystem(false);
    // The panel counts from 0 and the list from 1: choice 0 is offered[1]. With nothing offered no
    // choice passes this test.
    if (chosen < 0 || chosen >= offered.Size()) {
        std::fprintf(stderr, "qorvr-monitor: no kind chosen\n");
        return 1;
    }
    kinds->Append(offered[chosen + 1]);
    std::fprintf(stderr, "Watching %s/%s\n",
                 TextName(static_cast<const char*>(manager.GetDeviceDriverName(offered[chosen + 1].GetDeviceDriverID())))
                     .c_str(),
                 TextName(KindName(offered[chosen + 1])).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int parsed = ParseOptions(argc, argv, &options);
    // Help and version end with 0 and a bad argument with 2; in both cases nothing has been
    // connected yet.
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    qorvrprogram::BrokerAddress applied;
    // Must come before the port and host are resolved: those calls take no options, so the command
    // line can reach them only through what is set here.
    if (int bad = qorvrprogram::ApplyHostSettings(kProgram, options.broker, options.port, options.tokenFile, &applied))
        return bad;
    int port = QORResolveBrokerClientPort();
    if (port <= 0) {
        std::fprintf(stderr, "qorvr-monitor: no broker port is configured (give --port)\n");
        return 1;
    }
    char host[64];
    QORResolveBrokerClientHost(host, sizeof host);
    std::string cause;
    // Asked before the application and the manager exist, so a missing broker gives one clear
    // message and exit status 1.
    if (!BrokerAnswers(host, port, &cause)) {
        if (!cause.empty())
            cause.insert(0, ": ");
        std::fprintf(stderr,
                     "qorvr-monitor: no broker answers at %s%s (start qorvr-broker, or give --broker or --port)\n",
                     qorvrprogram::HostPortText(host, QORPortBits(port)).c_str(), cause.c_str());
        return 1;
    }

    // Blocked before the library starts its threads, so that every thread
    // inherits the mask and the signals are read here only.
    qorvrprogram::StopSignals signals;
    // A reader that went away (| head) ends the watch, it does not kill us.
    qorvrprogram::IgnoreBrokenPipe();
    // Lines end in "\n" alone on Windows too, list's as watch's.
    OutputBuffer::StandardOutput();

    int result = 0;
    {
        // The manager is declared after the application and so goes first. The block ends both
        // while signals still exists.
        QORApplication app("qorvr-monitor");
        QORVRManager manager;
        if (options.command == "list") {
            result = options.json ? ListJson(manager) : List(manager);
        } else {
            QORListValQORVRDeviceEvent kinds;
            result = options.command == "pick" ? Pick(manager, &kinds, signals) : ChooseNamedKinds(manager, options, &kinds);
            // Kinds that could not be chosen have already been reported, and their result becomes
            // the exit status without a watch.
            if (result == 0)
                result = Watch(app, manager, kinds, options, signals);
        }
    }
    return result;
}
