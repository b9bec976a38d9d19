// qorvr-monitor against the real broker and simulated daemons, and against a
// scripted broker and daemon for the exact rendering of values (pick, on a
// pseudo-terminal: QorvrMonitorTestLinux.cpp).

#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "JsonValue.h"
#include "ScriptedPeer.h"
#include "SimulatedDevices.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <climits>
#include <cstring>
#include <memory>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;
using qorvrtest::RawPeer;
using qorvrtest::ScriptedPeer;
using qorvrtest::SimulatedDevices;

namespace {

// Splits at newlines. A newline at the end adds no empty last line, so "a\nb\n" gives two lines
// and an empty text gives none; the tests can therefore take the size as the number of events
// printed.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Takes the list by value and puts the option in front of the command word: {"list"} with port
// 7000 becomes {"--port", "7000", "list"}. The caller's own list stays as it was.
std::vector<std::string> WithPort(int port, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
    return arguments;
}

// Runs the monitor to its end; its exit code.
int RunMonitor(ChildProcess& monitor, const std::vector<std::string>& arguments)
{
    // A program that does not start, or is still running after 120 seconds, gives -100, which
    // differs from the statuses 0 and 1 the callers expect. The wait is skipped when the start
    // failed.
    if (!monitor.Start("qorvr-monitor", arguments) || !monitor.WaitForExit(std::chrono::seconds(120)))
        return -100;
    return monitor.ExitCode();
}

// Narrows each JSON number to int. INT_MIN and INT_MAX pass through a double without loss, so
// comparing the result with the integers that were sent is exact.
std::vector<int> Integers(const JsonValue& array)
{
    std::vector<int> values;
    for (const JsonValue& item : array.items)
        values.push_back(static_cast<int>(item.number));
    return values;
}

} // namespace

// The stream as fast as the host takes it: every line is a JSON object with
// exactly the documented keys and the right types, the kinds have their
// shapes, the stamps increase, and no Counter record is lost or repeated.
TEST(QorvrMonitor, WatchJsonLinesAreCompleteAndLoseNothing)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("SimA", "0")) << devices.Output();

    // The count makes the monitor end by itself, so the whole output can be read after its exit;
    // 300 events must then be exactly 300 lines.
    ChildProcess monitor;
    ASSERT_EQ(0, RunMonitor(monitor, WithPort(devices.BrokerPort(), {"watch", "--json", "--count", "300"})))
        << monitor.Stderr() << devices.Output();
    std::vector<std::string> lines = Lines(monitor.Stdout());
    ASSERT_EQ(300u, lines.size());

    const std::set<std::string> keys{"time", "device", "kind", "number", "ref", "id", "ints", "bools", "doubles"};
    std::vector<int> counters;
    // Below zero, so that the first event passes the strict comparison further down whenever its
    // stamp is zero or more.
    double previousTime = -1.0;
    std::set<double> ids;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::optional<JsonValue> event = qorvrtest::ParseJson(line);
        ASSERT_TRUE(event && event->IsObject());
        std::set<std::string> present;
        for (const auto& [key, value] : event->members)
            present.insert(key);
        // Comparing whole sets catches an extra key as well as a missing one. It has to be an
        // ASSERT: the Find results below are dereferenced without a test, so a line lacking a key
        // must end the test here.
        ASSERT_EQ(keys, present);
        for (const char* number : {"time", "number", "ref", "id"})
            ASSERT_TRUE(event->Find(number)->IsNumber()) << number;
        for (const char* array : {"ints", "bools", "doubles"})
            ASSERT_EQ(JsonValue::Type::Array, event->Find(array)->type) << array;
        EXPECT_EQ("SimA", event->Find("device")->text);
        EXPECT_EQ(1, event->Find("number")->number);
        // insert reports false in its second member when the value was there already, which is how
        // a repeated identifier shows.
        EXPECT_TRUE(ids.insert(event->Find("id")->number).second) << "one identifier per event";
        double time = event->Find("time")->number;
        // Strictly greater: two events with the same stamp fail too, whatever their kinds.
        EXPECT_GT(time, previousTime);
        previousTime = time;

        const std::string kind = event->Find("kind")->text;
        size_t ints = event->Find("ints")->items.size();
        size_t bools = event->Find("bools")->items.size();
        size_t doubles = event->Find("doubles")->items.size();
        if (kind == "Counter") {
            // An ASSERT, since the next statement takes element 0 of the array.
            ASSERT_EQ(1u, ints);
            counters.push_back(Integers(*event->Find("ints"))[0]);
        } else if (kind == "Buttons") {
            EXPECT_EQ(2u, bools);
            for (int pressed : Integers(*event->Find("bools")))
                EXPECT_TRUE(pressed == 0 || pressed == 1);
        } else {
            // Whatever is neither Counter nor Buttons must be a Tracker, so an event of the lost
            // kind in the middle of the stream fails here.
            EXPECT_EQ("Tracker", kind);
            EXPECT_EQ(7u, doubles);
        }
        // The two checks after the branches also cover the arrays a kind must leave empty: a
        // Tracker event has to show 0 integers and 0 booleans, a Buttons event 0 integers and 2
        // booleans.
        EXPECT_EQ(kind == "Counter" ? 1u : 0u, ints);
        EXPECT_EQ(kind == "Buttons" ? 2u : 0u, bools);
    }
    // An even split of 300 events over the three kinds would give 100 Counter records; 90 leaves
    // room for an uneven one. The bound also keeps the loop below from passing on an empty list.
    ASSERT_GE(counters.size(), 90u);
    // Compares neighbours only, so the first value is left open: 5, 6, 7 passes, while 5, 7 (a
    // lost record) and 5, 5 (a repeated one) fail.
    for (size_t i = 1; i < counters.size(); ++i)
        ASSERT_EQ(counters[i - 1] + 1, counters[i]) << "at Counter record " << i;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Values no simulated device sends: the extremes of each type, and names
// that JSON must escape.
const char kDeviceName[] = "Dev\"ice\\ 1";
// Two control characters, a tab and 0x01, and then the byte 0xff, which valid UTF-8 never
// contains. The JSON and the text output treat these bytes differently, and the test checks each.
const char kKindName[] = "Odd\tkind\x01\xff";
const std::vector<int> kIntegers{INT_MIN, INT_MAX};
// 7 stands for a true value other than 1: it goes over the wire as 7, and both outputs are
// expected to show it as 1.
const std::vector<int> kBooleans{0, 1, 7};
// 0.1 and 2/3 have no exact binary form, -0.0 differs from 0.0 in its sign bit alone, 5e-324
// rounds to the smallest subnormal double, and 1.7976931348623157e308 is the largest finite one.
const std::vector<double> kDoubles{0.1, -0.0, 1e-300, 5e-324, 1.7976931348623157e308, 2.0 / 3.0,
                                   kNaN, kInfinity, -kInfinity};

// A daemon that lists the one odd kind, then streams one record of it.
std::vector<ScriptedPeer::Script> OddDaemonScripts()
{
    // Shared by the two scripts: the first stores the number the host gives the kind, the second
    // puts it in front of the record. The shared pointer keeps the integer alive after this
    // function has returned.
    auto reference = std::make_shared<int>(-1);
    auto enumerate = [reference](RawPeer& host, ScriptedPeer&) {
        // The second string is read only if the first one matched. A missing string compares
        // unequal to the expected text as well, so a host that hangs up ends the script here.
        if (host.ReadString() != std::optional<std::string>("ORVIX") ||
            host.ReadString() != std::optional<std::string>("EVENT_ENUM"))
            return;
        host.SendString("EVENT");
        host.SendString(kKindName);
        // The counts go out as integers, booleans, doubles, here 2, 3 and 9. The stream script
        // sends its values in the same order, and the two must stay in step.
        host.SendInt(static_cast<int>(kIntegers.size()));
        host.SendInt(static_cast<int>(kBooleans.size()));
        host.SendInt(static_cast<int>(kDoubles.size()));
        *reference = host.ReadInt().value_or(-1);
        host.SendString("END_EVENT");
    };
    auto stream = [reference](RawPeer& host, ScriptedPeer& peer) {
        if (host.ReadString() != std::optional<std::string>("ORVIX") ||
            host.ReadString() != std::optional<std::string>("START"))
            return;
        // A record is the reference, then 2 integers, 3 booleans sent as integers and 9 doubles.
        // No lengths are sent with it: the host has to rely on the counts from the enumeration.
        host.SendInt(*reference);
        for (int value : kIntegers)
            host.SendInt(value);
        for (int value : kBooleans)
            host.SendInt(value);
        for (double value : kDoubles)
            host.SendDouble(value);
        // Keeps the host's answer for the test to look at. "(none)" stands for a missing answer
        // and matches neither of the two answers the test accepts.
        peer.Note(host.ReadString().value_or("(none)"));
        host.SendInt(-1); // the end marker; the host may have gone already
        host.ReadString();
    };
    // The order matters: the reference that the stream script sends is the one the enumeration
    // script has read before it.
    return {enumerate, stream};
}

// A broker that answers the monitor's "PING", then lists the one daemon.
std::vector<ScriptedPeer::Script> BrokerScripts(int daemonPort)
{
    auto ping = [](RawPeer& client, ScriptedPeer&) {
        if (client.ReadString() == std::optional<std::string>("PING"))
            client.SendString("OK");
    };
    // Captures the port by value, because the script runs after BrokerScripts has returned.
    auto enumeration = [daemonPort](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX"))
            return;
        host.SendString("BEGIN_BROKER_ENUMERATION");
        // One entry of the list is the device's name, its host and its port. The port is the
        // scripted daemon's, so this entry is what leads the monitor to it.
        host.SendString(kDeviceName);
        host.SendString("localhost");
        host.SendInt(daemonPort);
        host.SendString("END_BROKER_ENUMERATION");
    };
    return {ping, enumeration};
}

// Compares the bytes, because == calls -0.0 and 0.0 equal and would miss a lost sign. The test
// passes only finite values to it.
bool SameDouble(double expected, double actual)
{
    return std::memcmp(&expected, &actual, sizeof expected) == 0;
}

} // namespace

// Every value survives the road to the output: JSON lines read back to the
// very doubles sent (NaN and the infinities, which JSON cannot write, as
// null), names escaped so the lines still parse; text lines show the same
// record rounded, names without raw control characters.
TEST(QorvrMonitor, WatchRendersExtremeValuesAndOddNames)
{
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "text");
        // Both peers are made anew for each pass, since one run of the monitor uses up their
        // scripts. The daemon comes first because the broker's script needs its port.
        ScriptedPeer daemon(OddDaemonScripts());
        ScriptedPeer broker(BrokerScripts(daemon.Port()));
        ChildProcess monitor;
        // The argument gives no number after the kind, yet the text line is expected to show "#1":
        // without a number the first kind of that name is meant.
        std::vector<std::string> arguments{"watch", "--count", "1", std::string(kDeviceName) + "/" + kKindName};
        if (json)
            arguments.push_back("--json");
        ASSERT_EQ(0, RunMonitor(monitor, WithPort(broker.Port(), arguments))) << monitor.Stderr();
        // Waits for both scripts, enumeration and stream, to be served. The note is written in the
        // second one, so reading the notes earlier could find none.
        ASSERT_TRUE(daemon.WaitServed(2));
        // The host answers the one record with "OK", or with "STOP" when the
        // monitor, done after one event, asked its stream to end first.
        const std::vector<std::string> notes = daemon.Notes();
        ASSERT_EQ(1u, notes.size());
        EXPECT_TRUE(notes[0] == "OK" || notes[0] == "STOP") << notes[0];
        std::vector<std::string> lines = Lines(monitor.Stdout());
        ASSERT_EQ(1u, lines.size()) << monitor.Stdout();

        if (!json) {
            // Control characters appear as a backslash, x and two hex digits, the tab as \x09. The
            // quote, the backslash and the space in the device's name stay as they are, and so
            // does the byte 0xff.
            EXPECT_NE(std::string::npos, lines[0].find(std::string(" ") + kDeviceName + " Odd\\x09kind\\x01\xff#1 "))
                << lines[0];
            // Doubles have six significant digits here: 2/3 becomes 0.666667 and 5e-324 becomes
            // 4.94066e-324. The sign of -0 is kept, and the 7 among the booleans shows as 1.
            EXPECT_NE(std::string::npos,
                      lines[0].find("ints=[-2147483648,2147483647] bools=[0,1,1] "
                                    "doubles=[0.1,-0,1e-300,4.94066e-324,1.79769e+308,0.666667,nan,inf,-inf]"))
                << lines[0];
            // The remaining checks parse the line as JSON, which a text line is not.
            continue;
        }
        std::optional<JsonValue> record = qorvrtest::ParseJson(lines[0]);
        ASSERT_TRUE(record) << lines[0];
        EXPECT_EQ(kDeviceName, record->Find("device")->text);
        EXPECT_EQ("Odd\tkind\x01?", record->Find("kind")->text) << "the stray byte becomes U+FFFD";
        EXPECT_EQ(kIntegers, Integers(*record->Find("ints")));
        EXPECT_EQ((std::vector<int>{0, 1, 1}), Integers(*record->Find("bools")));
        const std::vector<JsonValue>& doubles = record->Find("doubles")->items;
        // The loop below indexes both lists with one counter, so a difference in length must stop
        // the test first.
        ASSERT_EQ(kDoubles.size(), doubles.size());
        for (size_t i = 0; i < kDoubles.size(); ++i) {
            SCOPED_TRACE(i);
            if (std::isfinite(kDoubles[i]))
                EXPECT_TRUE(doubles[i].IsNumber() && SameDouble(kDoubles[i], doubles[i].number)) << lines[0];
            else
                EXPECT_TRUE(doubles[i].IsNull()) << lines[0];
        }
    }
}

// Two daemons are started one after the other, and the list is cut down to names and references,
// so that the test depends on neither the spacing nor the other columns.
TEST(QorvrMonitor, ListShowsEveryDeviceWithItsKinds)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("SimA", "90")) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("SimB", "90", {"--kinds", "counter,tracker"})) << devices.Output();

    ChildProcess monitor;
    ASSERT_EQ(0, RunMonitor(monitor, WithPort(devices.BrokerPort(), {"list"}))) << monitor.Stderr();
    // Devices newest declaration first, kinds in the order declared after the
    // lost kind, each with its host-wide reference.
    std::vector<std::string> lines = Lines(monitor.Stdout());
    std::vector<std::string> shown;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        // Keeps the first and third word of a kind's line, its name with number and its reference,
        // and the third word of a device's line, its name. The second word is dropped in both
        // cases.
        shown.push_back(first == "device" ? "device " + third : first + " " + third);
    }
    // References run on from one device to the next: SimB takes 0 to 2 for its lost kind and two
    // declared kinds, so SimA begins at 3 and its last kind gets 6.
    EXPECT_EQ((std::vector<std::string>{"device SimB", "LOST#1 0", "Counter#1 1", "Tracker#1 2", "device SimA",
                                        "LOST#1 3", "Tracker#1 4", "Buttons#1 5", "Counter#1 6"}),
              shown)
        << monitor.Stdout();
}

TEST(QorvrMonitor, ExplainsWhatCannotBeWatched)
{
    int closedPort = 0;
    {
        // The listener obtains a port and gives it up at the end of the block. What remains is a
        // port number that was free a moment ago and that nothing should answer on.
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    // Has to run before SimA is started, because the message is about a broker that knows no
    // device at all.
    ChildProcess empty;
    EXPECT_EQ(1, RunMonitor(empty, WithPort(devices.BrokerPort(), {"watch"})));
    EXPECT_NE(std::string::npos, empty.Stderr().find("the broker lists no device to watch")) << empty.Stderr();
    ASSERT_NE(nullptr, devices.StartDaemon("SimA", "90", {"--kinds", "counter"})) << devices.Output();

    struct Case {
        std::vector<std::string> arguments;
        int port;
        const char* message;
    };
    // The broker's message is looked for in pieces, so "list" on the closed port appears twice.
    // The last case names a kind that exists and one that differs only in case: names are matched
    // by case, and one unknown name fails the whole watch.
    const Case cases[] = {
        {{"watch"}, closedPort, "no broker answers at localhost:"},
        {{"list"}, closedPort, "no broker answers"},
        {{"list"}, closedPort, ": Connection refused (start qorvr-broker"},
        {{"watch", "Nobody/Counter"}, devices.BrokerPort(), "no kind Counter#1 on a device named Nobody"},
        {{"watch", "SimA/Tracker"}, devices.BrokerPort(), "no kind Tracker#1 on a device named SimA"},
        {{"watch", "SimA/Counter#2"}, devices.BrokerPort(), "no kind Counter#2 on a device named SimA"},
        {{"watch", "SimA/Counter", "SimA/counter"}, devices.BrokerPort(), "no kind counter#1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        ChildProcess monitor;
        EXPECT_EQ(1, RunMonitor(monitor, WithPort(c.port, c.arguments)));
        EXPECT_NE(std::string::npos, monitor.Stderr().find(c.message)) << monitor.Stderr();
        // The explanation goes to the error stream alone, so a program reading the events never
        // gets it as one.
        EXPECT_EQ("", monitor.Stdout());
    }
}

TEST(QorvrMonitor, HelpAndBadOptions)
{
    // A row is the arguments, the exit status, a piece of the expected output and, in the last
    // three, an environment variable to set. Status 2 means the command line or environment was
    // refused, as opposed to the 1 of a run that failed. The last row names a port too, but the
    // trace level must be refused with 2 rather than end in the 1 of an unreachable broker.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-monitor", {
        {{"--help"}, 0, "watch [--json]"},
        {{"watch", "-h"}, 0, "DEVICE/KIND[#NUMBER]"},
        {{"--version"}, 0, "qorvr-monitor 0."},
        {{}, 2, "a command is needed"},
        {{"show"}, 2, "unknown command 'show'"},
        {{"watch", "--count", "0"}, 2, "qorvr-monitor: option '--count' takes a number of events, 1 or more, not '0'"},
        {{"watch", "--count"}, 2, "qorvr-monitor: option '--count' needs a value (see --help)"},
        {{"watch", "--duration", "-1"}, 2, "option '--duration' takes a number of seconds above 0, not '-1'"},
        {{"watch", "--duration=soon"}, 2, "not 'soon'"},
        {{"watch", "--port", "0"}, 2, "option '--port' takes a port number from 1 to 65535, not '0'"},
        {{"--port", "65536", "list"}, 2, "option '--port' takes a port number from 1 to 65535, not '65536'"},
        {{"--broker", "host:0", "list"}, 2, "--broker takes HOST or HOST:PORT"},
        {{"--broker", "[::1", "list"}, 2, "--broker takes HOST or HOST:PORT"},
        {{"--broker", "127.0.0.1:7700", "--port", "7701", "list"}, 2, "--broker gives the port already"},
        {{"watch", "Counter"}, 2, "write DEVICE/KIND"},
        {{"watch", "SimA/"}, 2, "names no kind"},
        {{"watch", "SimA/#2"}, 2, "names no kind"},
        {{"watch", "SimA/Counter#0"}, 2, "after the last '#' comes the kind's number, from 1"},
        {{"watch", "SimDevice/Tracker#x"}, 2,
         "'SimDevice/Tracker#x': after the last '#' comes the kind's number, from 1 (SimDevice/Tracker#1 is the first)"},
        {{"list", "SimA/Counter"}, 2, "unexpected argument 'SimA/Counter': list takes no kind names"},
        {{"list", "--count", "2"}, 2, "list takes no --count or --duration"},
        {{"watch", "--loud"}, 2, "qorvr-monitor: unknown option '--loud' (see --help)"},
        {{"list"}, 2, "qorvr-monitor: QORDeviceBroker=abc is not a port", {{"QORDeviceBroker", "abc"}}},
        {{"list", "--verbose"}, 2, "QORDeviceBroker=99999 is not a port", {{"QORDeviceBroker", "99999"}}},
        {{"list", "--port", "1"}, 2, "qorvr-monitor: QORVRTrace=all is not a trace level", {{"QORVRTrace", "all"}}},
    }, std::chrono::seconds(120));
}

// list --json: one object per device and line, the keys of watch --json.
TEST(QorvrMonitor, ListJsonGivesEachDeviceWithItsKinds)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ChildProcess empty;
    // An empty list is a success with no output, whereas watch on the same broker state ends with
    // status 1.
    ASSERT_EQ(0, RunMonitor(empty, WithPort(devices.BrokerPort(), {"list", "--json"}))) << empty.Stderr();
    EXPECT_EQ("", empty.Stdout());
    ASSERT_NE(nullptr, devices.StartDaemon("Sim \"A\"", "90", {"--kinds", "counter,tracker"})) << devices.Output();

    ChildProcess monitor;
    ASSERT_EQ(0, RunMonitor(monitor, WithPort(devices.BrokerPort(), {"list", "--json"}))) << monitor.Stderr();
    std::vector<std::string> lines = Lines(monitor.Stdout());
    // The device has three kinds but takes one line: the kinds are nested in its object.
    ASSERT_EQ(1u, lines.size()) << monitor.Stdout();
    std::optional<JsonValue> device = qorvrtest::ParseJson(lines[0]);
    ASSERT_TRUE(device) << lines[0];
    EXPECT_TRUE(device->Find("id")->IsNumber());
    EXPECT_EQ("Sim \"A\"", device->Find("device")->text);
    std::vector<std::string> kinds;
    // Rebuilds each kind as "name#number reference", the form in which the plain list is checked
    // above, so the two expectations can be compared directly.
    for (const JsonValue& kind : device->Find("kinds")->items)
        kinds.push_back(kind.Find("kind")->text + "#" + std::to_string(static_cast<int>(kind.Find("number")->number)) +
                        " " + std::to_string(static_cast<int>(kind.Find("ref")->number)));
    EXPECT_EQ((std::vector<std::string>{"LOST#1 0", "Counter#1 1", "Tracker#1 2"}), kinds) << lines[0];
}

// The kind follows the last '/': a device whose name holds '/' can be watched.
TEST(QorvrMonitor, WatchNamesADeviceWhoseNameHoldsASlash)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("Rig/Left", "90", {"--kinds", "counter"})) << devices.Output();
    ChildProcess monitor;
    // "Rig/Left/Counter#1" must split into the device "Rig/Left" and the kind "Counter#1". A split
    // at the first slash would look for a device named Rig and end with status 1.
    ASSERT_EQ(0, RunMonitor(monitor, WithPort(devices.BrokerPort(), {"watch", "--count", "1", "Rig/Left/Counter#1"})))
        << monitor.Stderr();
    EXPECT_NE(std::string::npos, monitor.Stdout().find(" Rig/Left Counter#1 ")) << monitor.Stdout();
}

// A watch without a count ends on SIGINT or SIGTERM, or at its duration, with
// status 0; the daemon's stream ends with it and the daemon stays available.
TEST(QorvrMonitor, WatchStopsOnSignalsAndDuration)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("SimA", "200")) << devices.Output();
    struct Case {
        const char* what;
        int signalNumber; // 0: --duration
    };
    for (const Case& c : {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}, Case{"duration", 0}}) {
        SCOPED_TRACE(c.what);
        ChildProcess monitor;
        std::vector<std::string> arguments{"watch", "SimA/Counter"};
        if (!c.signalNumber) {
            arguments.insert(arguments.end(), {"--duration", "0.5"});
        }
        // Started without waiting for the end, because the signal has to be sent while the monitor
        // is running.
        ASSERT_TRUE(monitor.Start("qorvr-monitor", WithPort(devices.BrokerPort(), arguments)));
        // The first event shows that the stream is running. A signal sent before that could meet
        // the program while it is still starting up.
        ASSERT_TRUE(monitor.WaitForStdoutLine("SimA Counter#1")) << monitor.Stderr();
        if (c.signalNumber) {
            ASSERT_TRUE(monitor.Signal(c.signalNumber));
        }
        ASSERT_TRUE(monitor.WaitForExit());
        EXPECT_EQ(0, monitor.ExitCode()) << monitor.Stderr();
    }
    // Each watch had its own stream, from the first Counter value.
    ChildProcess again;
    ASSERT_EQ(0, RunMonitor(again, WithPort(devices.BrokerPort(), {"watch", "SimA/Counter", "--count", "1"})));
    EXPECT_NE(std::string::npos, again.Stdout().find("ints=[1]")) << again.Stdout();
}

// A daemon that ends its stream (stopped) shows as one event of its lost kind.
TEST(QorvrMonitor, WatchShowsADeviceLeaving)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ChildProcess* daemon = devices.StartDaemon("SimA", "200", {"--kinds", "counter"});
    ASSERT_NE(nullptr, daemon) << devices.Output();
    ChildProcess monitor;
    ASSERT_TRUE(monitor.Start("qorvr-monitor", WithPort(devices.BrokerPort(), {"watch", "SimA/Counter", "SimA/LOST"})));
    // The daemon may be stopped only after an event has come through; otherwise there might be no
    // running stream whose end the monitor could report.
    ASSERT_TRUE(monitor.WaitForStdoutLine("SimA Counter#1")) << monitor.Stderr();
    ASSERT_TRUE(daemon->Signal(SIGTERM));
    std::optional<std::string> lost = monitor.WaitForStdoutLine("SimA LOST#1");
    ASSERT_TRUE(lost) << monitor.Stdout();
    EXPECT_NE(std::string::npos, lost->find("ints=[] bools=[] doubles=[]")) << *lost;
    // Losing the device does not end the watch, so the monitor needs a signal of its own before
    // its exit can be awaited.
    ASSERT_TRUE(monitor.Signal(SIGINT));
    ASSERT_TRUE(monitor.WaitForExit());
    EXPECT_EQ(0, monitor.ExitCode()) << monitor.Stderr();
}

// A broker named by address, IPv4 or IPv6, on the command line or in the
// environment, as a host on another machine names it.
TEST(QorvrMonitor, ListReachesTheBrokerNamedByAddress)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ASSERT_NE(nullptr, devices.StartDaemon("SimA", "90", {"--kinds", "counter"})) << devices.Output();
    std::string port = std::to_string(devices.BrokerPort());

    struct Case {
        std::vector<std::string> arguments;
        ChildProcess::Environment environment;
    };
    // An IPv6 address needs brackets when a port follows it, as in "[::1]:7700", but may stand
    // bare when the port comes in its own option. The variable in the last case takes the
    // bracketed form too.
    const Case cases[] = {
        {{"--broker", "127.0.0.1:" + port, "list"}, {}},
        {{"--broker", "[::1]:" + port, "list"}, {}},
        {{"--broker", "::1", "--port", port, "list"}, {}},
        {{"list"}, {{"QORVRBroker", "[::1]:" + port}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        ChildProcess monitor;
        // The arguments are passed as they stand, without WithPort, since each case already
        // carries the broker's port in its address, in an option or in the environment.
        ASSERT_TRUE(monitor.Start("qorvr-monitor", c.arguments, c.environment));
        ASSERT_TRUE(monitor.WaitForExit(std::chrono::seconds(120)));
        EXPECT_EQ(0, monitor.ExitCode()) << monitor.Stderr();
        EXPECT_NE(std::string::npos, monitor.Stdout().find("SimA")) << monitor.Stdout();
    }
    ChildProcess unreachable;
    // Nothing is expected to listen on port 1. The message must repeat the address with its
    // brackets, which shows that the variable was used and not a default address.
    ASSERT_TRUE(unreachable.Start("qorvr-monitor", {"list"}, {{"QORVRBroker", "[::1]:1"}}));
    ASSERT_TRUE(unreachable.WaitForExit(std::chrono::seconds(120)));
    EXPECT_EQ(1, unreachable.ExitCode());
    EXPECT_NE(std::string::npos, unreachable.Stderr().find("no broker answers at [::1]:1")) << unreachable.Stderr();
}
