// qorvr-inputdaemon through the real programs: evemu recordings of a gamepad,
// a mouse and a keyboard replayed to qorvr-broker and watched with
// qorvr-monitor, and its command line.

#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "EvdevSource.h"
#include "JsonValue.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;

namespace {

const std::string kGamepad = "Microsoft X-Box 360 pad";
const std::string kMouse = "Logitech USB Optical Mouse";
const std::string kKeyboard = "AT Translated Set 2 keyboard";

// A recording of tests/data, or a file elsewhere when the name has a folder.
std::string Recording(const std::string& file)
{
    return file.find('/') != std::string::npos ? file : std::string(QORVR_TEST_DATA_DIR) + "/" + file;
}

// One record as the monitor printed it.
struct Seen {
    std::string kind;
    std::vector<int> integers;
    std::vector<int> booleans;
    std::vector<double> doubles;
};

std::vector<int> Integers(const JsonValue& array)
{
    std::vector<int> values;
    for (const JsonValue& item : array.items)
        values.push_back(static_cast<int>(item.number));
    return values;
}

std::vector<Seen> ParseWatch(const std::string& output)
{
    std::vector<Seen> seen;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::optional<JsonValue> event = qorvrtest::ParseJson(line);
        if (!event || !event->IsObject())
            continue;
        Seen record{event->Find("kind")->text, Integers(*event->Find("ints")), Integers(*event->Find("bools")), {}};
        for (const JsonValue& item : event->Find("doubles")->items)
            record.doubles.push_back(item.number);
        seen.push_back(record);
    }
    return seen;
}

// A broker on a free port and the daemon replaying a recording to it.
class Replay {
public:
    bool Start(const std::string& recording, std::vector<std::string> options = {})
    {
        if (!_broker.Start("qorvr-broker", {"--port", "0"}))
            return false;
        _port = _broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
        if (_port <= 0)
            return false;
        std::vector<std::string> arguments{"--port", std::to_string(_port), "--host", "localhost", "--replay",
                                           Recording(recording)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return _daemon.Start("qorvr-inputdaemon", arguments) &&
               _daemon.WaitForStderrLine("Daemon declared to the broker.").has_value();
    }

    // Watches the device's kinds (and its LOST kind, which ends the watch)
    // until the recording has ended; every record seen but the LOST one.
    std::vector<Seen> WatchToTheEnd(const std::string& device, const std::vector<std::string>& kinds)
    {
        std::vector<std::string> arguments{"--port", std::to_string(_port), "watch", "--json"};
        for (const std::string& kind : kinds)
            arguments.push_back(device + "/" + kind);
        arguments.push_back(device + "/LOST");
        ChildProcess monitor;
        EXPECT_TRUE(monitor.Start("qorvr-monitor", arguments));
        EXPECT_TRUE(monitor.WaitForStdoutLine("\"kind\":\"LOST\"", std::chrono::seconds(60))) << Output(monitor);
        monitor.Signal(SIGTERM);
        EXPECT_TRUE(monitor.WaitForExit());
        std::vector<Seen> seen = ParseWatch(monitor.Stdout());
        EXPECT_FALSE(seen.empty());
        if (!seen.empty()) {
            EXPECT_EQ("LOST", seen.back().kind);
            seen.pop_back();
        }
        return seen;
    }

    int BrokerPort() const { return _port; }
    ChildProcess& Daemon() { return _daemon; }
    std::string Output(ChildProcess& monitor) const
    {
        return "monitor:\n" + monitor.Stdout() + monitor.Stderr() + "daemon:\n" + _daemon.Stderr();
    }

private:
    ChildProcess _broker;
    ChildProcess _daemon;
    int _port = -1;
};

std::string Describe(const Seen& record)
{
    std::string text = record.kind;
    for (int value : record.integers)
        text += " i" + std::to_string(value);
    for (int value : record.booleans)
        text += " b" + std::to_string(value);
    for (double value : record.doubles)
        text += " d" + std::to_string(value);
    return text;
}

// The records must end with the expected ones, exactly and in order. Before
// them come only the state a stream starts with: here the axes at their
// resting value 0 (raw and scaled). The first kind watched is subscribed
// first, so the recordings touch only it in their first report.
void ExpectRecords(const std::vector<Seen>& expected, const std::vector<Seen>& seen)
{
    std::string all;
    for (const Seen& record : seen)
        all += Describe(record) + "\n";
    SCOPED_TRACE("seen:\n" + all);
    ASSERT_GE(seen.size(), expected.size());
    size_t start = seen.size() - expected.size();
    for (size_t i = 0; i < start; ++i) {
        EXPECT_EQ(std::vector<int>{0}, seen[i].integers) << "a stream's starting state: " << Describe(seen[i]);
        EXPECT_EQ(1u, seen[i].doubles.size()) << "only axes rest at a value of their own";
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].kind, seen[start + i].kind) << i;
        EXPECT_EQ(expected[i].integers, seen[start + i].integers) << i;
        EXPECT_EQ(expected[i].booleans, seen[start + i].booleans) << i;
        ASSERT_EQ(expected[i].doubles.size(), seen[start + i].doubles.size()) << i;
        for (size_t d = 0; d < expected[i].doubles.size(); ++d)
            EXPECT_DOUBLE_EQ(expected[i].doubles[d], seen[start + i].doubles[d]) << i;
    }
}

Seen Key(const std::string& kind, int value)
{
    return {kind, {value}, {value != 0 ? 1 : 0}, {}};
}

Seen Axis(const std::string& kind, int raw, double scaled)
{
    return {kind, {raw}, {}, {scaled}};
}

Seen Relative(const std::string& kind, int delta)
{
    return {kind, {delta}, {}, {}};
}

int SumOf(const std::vector<Seen>& seen, const std::string& kind)
{
    int sum = 0;
    for (const Seen& record : seen)
        sum += record.kind == kind ? record.integers[0] : 0;
    return sum;
}

} // namespace

// Every report in order, the records of one report in the report's order
// (the hat and BTN_EAST at 0.55 s, BTN_EAST and ABS_X at 0.6 s), both ends of
// the sticks' -32768..32767 and of the hat's -1..1 at -1 and 1, the
// triggers' 0..255 at 0 and 1; then the recording ends: the host reports the
// device lost and the daemon ends, with status 0.
TEST(QorvrInputDaemon, AGamepadRecordingReachesTheHostInOrderAndScaled)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("gamepad.evemu")) << replay.Daemon().Stderr();
    std::vector<Seen> seen = replay.WatchToTheEnd(kGamepad, {"ABS_X", "BTN_SOUTH", "ABS_Z", "ABS_HAT0X", "BTN_EAST"});
    ExpectRecords({Axis("ABS_X", 1024, 2.0 * 33792 / 65535 - 1.0),
                   Key("BTN_SOUTH", 1),
                   Key("BTN_SOUTH", 0),
                   Axis("ABS_X", -32768, -1.0),
                   Axis("ABS_X", 32767, 1.0),
                   Axis("ABS_Z", 255, 1.0),
                   Axis("ABS_Z", 0, 0.0),
                   Axis("ABS_HAT0X", -1, -1.0),
                   Axis("ABS_HAT0X", 1, 1.0),
                   Axis("ABS_HAT0X", 0, 0.0),
                   Key("BTN_EAST", 1),
                   Key("BTN_EAST", 0),
                   Axis("ABS_X", 0, 2.0 * 32768 / 65535 - 1.0)},
                  seen);
    ASSERT_TRUE(replay.Daemon().WaitForExit());
    EXPECT_EQ(0, replay.Daemon().ExitCode());
    EXPECT_TRUE(replay.Daemon().WaitForStderrLine("the recording has ended"));
}

// The kernel dropped events: the report under way (BTN_NORTH down, ABS_X at
// 2000) and the dropped ones (BTN_SOUTH up, ABS_Y at 3000) are not handed
// over, but the resynchronisation after them brings the device's state, so
// BTN_SOUTH is not left down; then the next report as usual.
TEST(QorvrInputDaemon, AfterSynDroppedTheHostHasTheDevicesState)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("gamepad-syn-dropped.evemu")) << replay.Daemon().Stderr();
    std::vector<Seen> seen = replay.WatchToTheEnd(kGamepad, {"BTN_SOUTH", "ABS_X", "BTN_NORTH", "ABS_Y"});
    ExpectRecords({Key("BTN_SOUTH", 1),
                   Axis("ABS_X", 1000, 2.0 * 33768 / 65535 - 1.0),
                   Key("BTN_SOUTH", 0),
                   Key("BTN_NORTH", 1),
                   Axis("ABS_X", 2000, 2.0 * 34768 / 65535 - 1.0),
                   Axis("ABS_Y", 3000, 2.0 * 35768 / 65535 - 1.0),
                   Key("BTN_NORTH", 0)},
                  seen);
}

// Unpaced, each report's motion is its own record; MSC_SCAN gives nothing.
TEST(QorvrInputDaemon, AMouseRecordingGivesItsDeltasAndButtons)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("mouse.evemu", {"--speed", "0.5"})) << replay.Daemon().Stderr();
    std::vector<Seen> seen = replay.WatchToTheEnd(kMouse, {"REL_X", "REL_Y", "REL_WHEEL", "BTN_LEFT", "BTN_RIGHT"});
    ExpectRecords({Relative("REL_X", 3), Relative("REL_X", 5), Relative("REL_WHEEL", 1), Key("BTN_LEFT", 1),
                   Relative("REL_X", -7), Relative("REL_Y", 4), Key("BTN_LEFT", 0), Relative("REL_WHEEL", -1),
                   Key("BTN_RIGHT", 1), Key("BTN_RIGHT", 0)},
                  seen);
}

// With a rate far below the mouse's, reports merge: fewer records, the
// deltas summed (nothing lost), the buttons at their last state.
TEST(QorvrInputDaemon, UnderARateCapTheDeltasAddUpAndButtonsEndReleased)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("mouse.evemu", {"--rate", "2"})) << replay.Daemon().Stderr();
    std::vector<Seen> seen = replay.WatchToTheEnd(kMouse, {"REL_X", "REL_Y", "REL_WHEEL", "BTN_LEFT", "BTN_RIGHT"});
    EXPECT_LT(seen.size(), 10u);
    EXPECT_EQ(1, SumOf(seen, "REL_X"));
    EXPECT_EQ(4, SumOf(seen, "REL_Y"));
    EXPECT_EQ(0, SumOf(seen, "REL_WHEEL"));
    for (const Seen& record : seen) {
        if (record.kind == "BTN_LEFT" || record.kind == "BTN_RIGHT") {
            EXPECT_EQ(std::vector<int>{0}, record.integers) << "merged: " << record.kind;
        }
    }
}

// A held key repeats (2, pressed) until it is released.
TEST(QorvrInputDaemon, AKeyboardRecordingGivesPressRepeatsAndRelease)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("keyboard.evemu", {"--speed", "2"})) << replay.Daemon().Stderr();
    std::vector<Seen> seen = replay.WatchToTheEnd(kKeyboard, {"KEY_A", "KEY_LEFTSHIFT", "KEY_B"});
    ExpectRecords({Key("KEY_A", 1), Key("KEY_A", 2), Key("KEY_A", 2), Key("KEY_A", 2), Key("KEY_A", 0),
                   Key("KEY_LEFTSHIFT", 1), Key("KEY_B", 1), Key("KEY_B", 0), Key("KEY_LEFTSHIFT", 0)},
                  seen);
}

// A stop during a stream ends it (the host reports the device lost), the
// daemon undeclares itself and exits with status 0.
TEST(QorvrInputDaemon, SigtermEndsTheStreamAndUndeclaresTheDaemon)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("gamepad.evemu", {"--loop", "--name", "Looping pad"})) << replay.Daemon().Stderr();
    ChildProcess monitor;
    ASSERT_TRUE(monitor.Start("qorvr-monitor", {"--port", std::to_string(replay.BrokerPort()), "watch", "--json",
                                                "Looping pad/BTN_SOUTH", "Looping pad/LOST"}));
    ASSERT_TRUE(monitor.WaitForStdoutLine("\"kind\":\"BTN_SOUTH\"")) << replay.Output(monitor);
    replay.Daemon().Signal(SIGTERM);
    EXPECT_TRUE(monitor.WaitForStdoutLine("\"kind\":\"LOST\"")) << replay.Output(monitor);
    ASSERT_TRUE(replay.Daemon().WaitForExit());
    EXPECT_EQ(0, replay.Daemon().ExitCode());
    monitor.Signal(SIGTERM);
    ASSERT_TRUE(monitor.WaitForExit());

    ChildProcess list;
    ASSERT_TRUE(list.Start("qorvr-monitor", {"--port", std::to_string(replay.BrokerPort()), "list"}));
    ASSERT_TRUE(list.WaitForExit());
    EXPECT_EQ(std::string::npos, list.Stdout().find("Looping pad")) << list.Stdout();
}

// The broker takes 63 bytes of a name: a longer device name is cut there,
// or before, so that no character is cut in two.
TEST(QorvrInputDaemon, ALongDeviceNameIsCutToWhatTheBrokerTakes)
{
    std::ifstream gamepad(Recording("gamepad.evemu"));
    std::stringstream text;
    text << gamepad.rdbuf();
    std::string recording = text.str();
    const std::string longName = std::string(62, 'p') + "\xc3\xa9 and more";
    recording.replace(recording.find("N: " + kGamepad), 3 + kGamepad.size(), "N: " + longName);
    qorvrtest::ScratchFolder scratch;
    Replay replay;
    ASSERT_TRUE(replay.Start(scratch.WriteFile("long-name.evemu", recording))) << replay.Daemon().Stderr();
    ChildProcess list;
    ASSERT_TRUE(list.Start("qorvr-monitor", {"--port", std::to_string(replay.BrokerPort()), "list"}));
    ASSERT_TRUE(list.WaitForExit());
    EXPECT_NE(std::string::npos, list.Stdout().find(std::string(62, 'p') + "\n")) << list.Stdout();
}

// A replay waits for its first stream; a stop while it waits ends it as well,
// undeclared, with status 0.
TEST(QorvrInputDaemon, SigtermBeforeAnyStreamEndsAReplayThatWaits)
{
    Replay replay;
    ASSERT_TRUE(replay.Start("keyboard.evemu", {"--name", "Waiting keyboard"})) << replay.Daemon().Stderr();
    replay.Daemon().Signal(SIGTERM);
    ASSERT_TRUE(replay.Daemon().WaitForExit());
    EXPECT_EQ(0, replay.Daemon().ExitCode());
    ChildProcess list;
    ASSERT_TRUE(list.Start("qorvr-monitor", {"--port", std::to_string(replay.BrokerPort()), "list"}));
    ASSERT_TRUE(list.WaitForExit());
    EXPECT_EQ(std::string::npos, list.Stdout().find("Waiting keyboard")) << list.Stdout();
}

// libevemu reads the file; a line it refuses is named, with status 2.
TEST(QorvrInputDaemon, AnInvalidRecordingIsRefusedNamingTheLine)
{
    std::ifstream gamepad(Recording("gamepad.evemu"));
    std::string description;
    std::string line;
    int descriptionLines = 0;
    while (std::getline(gamepad, line) && line.rfind("E:", 0) != 0) {
        description += line + "\n";
        ++descriptionLines;
    }
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    } cases[] = {
        {"not-evemu.evemu", "hello world\n", "line 1:"},
        {"bad-description.evemu", "# EVEMU 1.3\nN: Pad\nI: 0003 045e\n", "line 3:"},
        {"bad-event.evemu", description + "E: 0.000000 0001 0130 1\nE: garbage\n",
         "line " + std::to_string(descriptionLines + 2) + ": not a valid evemu recording line: \"E: garbage\""},
        {"empty.evemu", "", "is empty"},
    };
    qorvrtest::ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = scratch.WriteFile(c.name, c.text);
        ChildProcess daemon;
        ASSERT_TRUE(daemon.Start("qorvr-inputdaemon", {"--port", "1", "--replay", path}));
        ASSERT_TRUE(daemon.WaitForExit());
        EXPECT_EQ(2, daemon.ExitCode());
        EXPECT_NE(std::string::npos, daemon.Stderr().find(c.message)) << daemon.Stderr();
    }
}

TEST(QorvrInputDaemon, CommandLinesAnsweredAtOnce)
{
    qorvrtest::ScratchFolder scratch;
    std::string regularFile = scratch.WriteFile("not-a-device", "text\n");
    qorvrtest::ExpectCommandLineOutcomes(
        "qorvr-inputdaemon",
        {
            {{"--help"}, 0, "Usage: qorvr-inputdaemon"},
            {{"--version"}, 0, "qorvr-inputdaemon 0."},
            {{}, 2, "give --device PATH, --match TEXT, --replay FILE or --list"},
            {{"--device", "/dev/input/event0", "--match", "pad"}, 2, "give one of --device, --match and --replay"},
            {{"--match", "pad", "--loop"}, 2, "--speed and --loop go with --replay"},
            {{"--replay", "x.evemu", "--speed", "0"}, 2, "--speed takes a factor above 0"},
            {{"--replay", "x.evemu", "--rate", "-1"}, 2, "--rate takes a number"},
            {{"--replay", "x.evemu", "--port", "0"}, 2, "--port 0 names no broker"},
            {{"--replay", "x.evemu", "--name", std::string(64, 'n')}, 2, "--name takes 1 to 63 characters"},
            {{"--bogus"}, 2, "unknown option '--bogus'"},
            {{"--help"}, 0, "--advertise HOST"},
            {{"--replay", "x.evemu", "--advertise", "a b"}, 2, "option '--advertise' takes an address"},
            {{"--device", "/nonexistent/event7", "--port", "1"}, 1,
             "cannot open /nonexistent/event7: No such file or directory"},
            {{"--device", regularFile, "--port", "1"}, 1, "is not an input device libevdev can read"},
            {{"--replay", "/nonexistent.evemu", "--port", "1"}, 1, "cannot open /nonexistent.evemu"},
            {{"--replay", Recording("gamepad.evemu"), "--port", "1", "--host", "localhost"}, 1,
             "the daemon could not serve (is a broker running?)"},
            {{"--list", "--replay", Recording("gamepad.evemu")}, 0,
             "    ABS_Z                  axis 0..255: 1 double (0..1), 1 integer (raw)\n"},
            {{"--list", "--replay", Recording("keyboard.evemu")}, 0, "    not served: LEDs (EV_LED)\n"},
        });
}

// The recording's description: who it is, every kind with its shape, what
// is not served.
TEST(QorvrInputDaemon, ListOfARecordingShowsTheDeviceAndItsKinds)
{
    ChildProcess list;
    ASSERT_TRUE(list.Start("qorvr-inputdaemon", {"--list", "--replay", Recording("mouse.evemu")}));
    ASSERT_TRUE(list.WaitForExit());
    EXPECT_EQ(0, list.ExitCode());
    EXPECT_EQ(Recording("mouse.evemu") +
                  "  \"Logitech USB Optical Mouse\"  bus 0003 vendor 046d product c077\n"
                  "    BTN_LEFT               key: 1 boolean (pressed), 1 integer (0 up, 1 down, 2 repeat)\n"
                  "    BTN_RIGHT              key: 1 boolean (pressed), 1 integer (0 up, 1 down, 2 repeat)\n"
                  "    BTN_MIDDLE             key: 1 boolean (pressed), 1 integer (0 up, 1 down, 2 repeat)\n"
                  "    REL_X                  relative: 1 integer (the deltas summed)\n"
                  "    REL_Y                  relative: 1 integer (the deltas summed)\n"
                  "    REL_WHEEL              relative: 1 integer (the deltas summed)\n"
                  "    REL_WHEEL_HI_RES       relative: 1 integer (the deltas summed)\n",
              list.Stdout());
}

// No device matches on this machine: the daemon waits, and a stop ends the
// wait with status 0.
TEST(QorvrInputDaemon, WaitingForAMatchEndsOnSigterm)
{
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("qorvr-inputdaemon", {"--port", "1", "--match", "no such device, surely"}));
    ASSERT_TRUE(daemon.WaitForStderrLine("waiting for a device whose name contains"));
    daemon.Signal(SIGTERM);
    ASSERT_TRUE(daemon.WaitForExit());
    EXPECT_EQ(0, daemon.ExitCode());
}

// A device this user may not open: the message names the file's group and
// the udev rule.
TEST(QorvrInputDaemon, APermissionFailureSaysWhatGivesAccess)
{
    qorvrtest::ScratchFolder scratch;
    std::string path = scratch.WriteFile("event-like", "");
    std::string message = EvdevSource::OpenFailureMessage(path, EACCES);
    EXPECT_NE(std::string::npos, message.find("cannot open " + path + ": Permission denied")) << message;
    EXPECT_NE(std::string::npos, message.find("It belongs to the group '")) << message;
    EXPECT_NE(std::string::npos, message.find("udev rule (see docs/input-devices.md)")) << message;
    EXPECT_EQ(std::string::npos, EvdevSource::OpenFailureMessage(path, ENOENT).find("udev")) ;
}
