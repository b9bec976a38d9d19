// qorvr-record and qorvr-replay through the real programs: a round trip that
// keeps kinds, values, order and timing, files left by a killed recorder,
// damaged files, and JSON lines.
#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "JsonValue.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"
#include "XdfReader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::SimulatedDevices;

namespace {

// Names a file and removes it when the object ends; creating it is left to the test or to the
// program under test. The process number keeps test programs running side by side apart. The tests
// declare it before the process that writes the file, so that the process object is destroyed
// first.
class TempFile {
public:
    explicit TempFile(const std::string& name)
        : path("/tmp/qorvr-rr-" + std::to_string(getpid()) + "-" + name)
    {
    }
    // The result is ignored: a file that was never created makes unlink fail, which does no harm.
    ~TempFile() { unlink(path.c_str()); }
    std::string path;
};

void WriteFile(const std::string& path, const std::string& text)
{
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // a program is started on it. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

xdf::File ReadRecording(const std::string& path)
{
    xdf::File file;
    xdf::ReadError error;
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the caller still gets the file object and must check its streams before
    // indexing them.
    EXPECT_TRUE(xdf::ReadXdfFile(path, false, &file, &error)) << error.message;
    return file;
}

// Every sample of every stream, in time order: (stream name, stamp, values).
struct Sampled {
    std::string stream;
    double stamp;
    std::vector<double> values;
};

// Removes as many characters from the front of each stream name as dropPrefix has, without
// comparing them: "R" turns a name beginning with RSim into one beginning with Sim. The prefix
// must not be longer than a stream's name, or substr throws.
std::vector<Sampled> Merged(const xdf::File& file, const std::string& dropPrefix = "")
{
    std::vector<Sampled> all;
    for (const xdf::Stream& stream : file.streams)
        for (const xdf::Sample& sample : stream.samples)
            all.push_back({stream.name.substr(dropPrefix.size()), sample.stamp, sample.values});
    // A stable sort, so samples with equal stamps keep the order of their streams in the file and
    // two readings can be compared index by index.
    std::stable_sort(all.begin(), all.end(), [](const Sampled& a, const Sampled& b) { return a.stamp < b.stamp; });
    return all;
}

int RunToEnd(ChildProcess& program, const std::string& name, const std::vector<std::string>& arguments)
{
    // -100 marks a program that did not start or did not end within 120 seconds; it matches none
    // of the statuses expected by the tests.
    if (!program.Start(name, arguments) || !program.WaitForExit(std::chrono::seconds(120)))
        return -100;
    return program.ExitCode();
}

std::vector<std::string> WithPort(int port, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
    return arguments;
}

// Records a simulated device, replays the file under another device name and records that, then
// compares the two files sample by sample. The comparison works because both recordings hold the
// same 150 samples.
TEST(QorvrRecordReplay, ARecordingReplayedAndRecordedAgainKeepsKindsValuesOrderAndTiming)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker());
    ChildProcess* daemon = devices.StartDaemon("Sim", "200");
    ASSERT_NE(daemon, nullptr) << devices.Output();
    TempFile first("first.xdf");
    ChildProcess recorder;
    ASSERT_EQ(RunToEnd(recorder, "qorvr-record", WithPort(devices.BrokerPort(), {"-o", first.path, "--count", "150"})), 0)
        << recorder.Stderr();
    // The recorder has ended by now, so its file is complete. With the daemon gone, the second
    // recording can only get its samples from the replay.
    daemon->Kill();
    const xdf::File recorded = ReadRecording(first.path);
    ASSERT_EQ(recorded.streams.size(), 3u);
    for (const xdf::Stream& stream : recorded.streams) {
        // A recorder that reaches its count ends in good order and closes each stream with a
        // footer.
        EXPECT_TRUE(stream.hasFooter) << stream.name;
        EXPECT_EQ(stream.format, xdf::ChannelFormat::Double64);
    }
    const std::vector<Sampled> before = Merged(recorded);
    ASSERT_EQ(before.size(), 150u);

    ChildProcess replay;
    // The prefix makes the replayed device RSim, the name the second recorder asks for.
    ASSERT_TRUE(replay.Start("qorvr-replay", WithPort(devices.BrokerPort(), {first.path, "--name-prefix", "R"})));
    // The second recorder must not start earlier: a kind that is not yet known to the broker would
    // end it with status 1. The replay loses nothing meanwhile, since it holds its first record
    // until a host starts a stream.
    ASSERT_TRUE(replay.WaitForStderrLine("the replay starts when a host starts a stream")) << replay.Stderr();
    TempFile second("second.xdf");
    ChildProcess again;
    ASSERT_EQ(RunToEnd(again, "qorvr-record",
                  WithPort(devices.BrokerPort(),
                           {"-o", second.path, "--count", "150", "RSim/Tracker", "RSim/Buttons", "RSim/Counter"})),
              0)
        << again.Stderr();
    EXPECT_TRUE(replay.WaitForExit()) << "the replay ends with its recording";
    EXPECT_EQ(replay.ExitCode(), 0) << replay.Stderr();

    const std::vector<Sampled> after = Merged(ReadRecording(second.path), "R");
    // The loop indexes both lists with one counter, so unequal lengths must end the test here.
    ASSERT_EQ(after.size(), before.size());
    std::vector<double> drift;
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].stream, before[i].stream) << i;
        EXPECT_EQ(after[i].values, before[i].values) << i;
        // Each stamp is taken relative to the first of its own recording, as the two were made at
        // different times. Stamps 10.0 and 10.5 replayed as 70.0 and 70.503 give a drift of 0.003.
        drift.push_back(std::fabs((after[i].stamp - after[0].stamp) - (before[i].stamp - before[0].stamp)));
    }
    // Sorted, the middle element (index 75 of 150) is the median and the last one is the largest
    // drift.
    std::sort(drift.begin(), drift.end());
    // The replay keeps the recorded timing (a replay that ignored it would be
    // off by a good part of the recording's length), with no record far off.
    // The bounds leave room for a loaded machine under a sanitizer, where
    // the median alone reaches 2 ms now and then: how close it comes is a
    // benchmark's question.
    EXPECT_LT(drift[drift.size() / 2], 0.02);
    EXPECT_LT(drift.back(), 0.25);
}

// Runs the same recording twice, ended once by SIGKILL, which a program cannot catch, and once by
// SIGTERM, which the recorder handles by finishing its file.
TEST(QorvrRecordReplay, AKilledRecorderLeavesAFileReadableUpToItsLastChunkAndAStoppedOneWritesFooters)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker());
    ASSERT_NE(devices.StartDaemon("Sim", "500", {"--kinds", "counter"}), nullptr) << devices.Output();
    for (int signal : {SIGKILL, SIGTERM}) {
        // Both passes use the same path. The object ends with the pass and removes the file, so
        // the wait in the second pass cannot be satisfied by samples from the first.
        TempFile file("killed.xdf");
        ChildProcess recorder;
        ASSERT_TRUE(recorder.Start("qorvr-record", WithPort(devices.BrokerPort(), {"-o", file.path})));
        // Samples reach the file within a second or so: wait for some.
        ASSERT_TRUE(qorvrtest::WaitUntil(
            [&] {
                // Reads the file from its start at each poll while the recorder is still writing.
                // A reading that fails, or finds no stream yet, only means that the wait goes on.
                xdf::File partial;
                xdf::ReadError error;
                return xdf::ReadXdfFile(file.path, false, &partial, &error) && !partial.streams.empty() &&
                       partial.streams[0].samples.size() > 20;
            },
            std::chrono::seconds(30)));
        recorder.Signal(signal);
        ASSERT_TRUE(recorder.WaitForExit());
        const xdf::File left = ReadRecording(file.path);
        ASSERT_FALSE(left.streams.empty());
        const std::vector<xdf::Sample>& samples = left.streams[0].samples;
        // The first value is left open; what counts is that no sample is missing or doubled up to
        // the point where the file stops.
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_EQ(samples[i].values[0], samples[i - 1].values[0] + 1) << "consecutive counters";
        if (signal == SIGTERM) {
            EXPECT_EQ(recorder.ExitCode(), 0) << recorder.Stderr();
            EXPECT_TRUE(left.streams[0].hasFooter);
        } else {
            // The footer is written only at an orderly end, so its absence is what tells a reader
            // that the recorder was cut off.
            EXPECT_FALSE(left.streams[0].hasFooter);
        }
    }
}

TEST(QorvrRecordReplay, ALostDeviceEndsItsStreamsAndARestartedOneIsRecordedAgain)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker());
    ChildProcess* daemon = devices.StartDaemon("Sim", "200", {"--kinds", "counter"});
    ASSERT_NE(daemon, nullptr) << devices.Output();
    TempFile file("restart.xdf");
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start("qorvr-record", WithPort(devices.BrokerPort(), {"-o", file.path, "Sim/Counter"})));
    // Counts the samples of one stream in the file as it is now. A file that cannot be read yet
    // and a stream that does not exist yet both count as 0, so the waits below simply poll on.
    auto samplesOf = [&](size_t stream) {
        xdf::File partial;
        xdf::ReadError error;
        return xdf::ReadXdfFile(file.path, false, &partial, &error) && partial.streams.size() > stream
                   ? partial.streams[stream].samples.size()
                   : size_t(0);
    };
    ASSERT_TRUE(qorvrtest::WaitUntil([&] { return samplesOf(0) > 10; }, std::chrono::seconds(30)));
    daemon->Kill();
    // The new daemon must wait for this line. Started earlier, it could appear under the same name
    // before the recorder had noticed the loss.
    ASSERT_TRUE(recorder.WaitForStderrLine("device Sim is lost")) << recorder.Stderr();
    ASSERT_NE(devices.StartDaemon("Sim", "200", {"--kinds", "counter"}), nullptr) << devices.Output();
    // Index 1 is a second stream in the file: samples of the restarted device do not continue the
    // first stream but get one of their own.
    EXPECT_TRUE(qorvrtest::WaitUntil([&] { return samplesOf(1) > 10; }, std::chrono::seconds(60)))
        << recorder.Stderr();
    recorder.Signal(SIGINT);
    ASSERT_TRUE(recorder.WaitForExit());
    EXPECT_EQ(recorder.ExitCode(), 0) << recorder.Stderr();
    const xdf::File recorded = ReadRecording(file.path);
    ASSERT_EQ(recorded.streams.size(), 2u);
    // The device and the kind are the same in both streams, so the source identifier is what tells
    // the two runs of the daemon apart.
    EXPECT_NE(recorded.streams[0].sourceId, recorded.streams[1].sourceId);
    for (const xdf::Stream& stream : recorded.streams)
        EXPECT_TRUE(stream.hasFooter) << stream.name;
}

TEST(QorvrRecordReplay, TheRecorderSaysWhatIsWrongAndExitsOne)
{
    // Declared outside the block, because the number is needed again after the broker has been
    // stopped at the block's end.
    int port = 0;
    {
        SimulatedDevices devices;
        ASSERT_TRUE(devices.StartBroker());
        ASSERT_NE(devices.StartDaemon("Sim", "100"), nullptr) << devices.Output();
        port = devices.BrokerPort();
        struct Case {
            std::vector<std::string> arguments;
            std::string says;
        };
        // The three fail at different points: the file cannot be created, the kind does not exist,
        // and /dev/full opens normally but refuses each write with "No space left on device".
        const std::vector<Case> cases = {
            {{"-o", "/nonexistent-folder/r.xdf"}, "/nonexistent-folder/r.xdf"},
            {{"-o", "/tmp/qorvr-never.xdf", "Sim/Nothing"}, "no kind Nothing#1"},
            {{"-o", "/dev/full", "--count", "5"}, "No space left"},
        };
        for (const Case& c : cases) {
            ChildProcess recorder;
            EXPECT_EQ(RunToEnd(recorder, "qorvr-record", WithPort(port, c.arguments)), 1) << c.says;
            EXPECT_NE(recorder.Stderr().find(c.says), std::string::npos) << recorder.Stderr();
        }
    }
    // The broker's port after it stopped is one where no broker answers.
    ChildProcess orphan;
    EXPECT_EQ(RunToEnd(orphan, "qorvr-record", WithPort(port, {"-o", "/tmp/qorvr-never.xdf"})), 1);
    EXPECT_NE(orphan.Stderr().find("no broker answers"), std::string::npos) << orphan.Stderr();
}

TEST(QorvrRecordReplay, ProgramsExplainTheirOptions)
{
    // The fourth element of a row, where there is one, is an environment variable to set. A bad
    // value in it must give status 2 just as a bad option does.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-record", {
        {{"--help"}, 0, "Usage: qorvr-record"},
        {{"--version"}, 0, "qorvr-record 0."},
        {{}, 2, "-o FILE.xdf"},
        {{"-o", "x.xdf", "--count", "0"}, 2, "--count"},
        {{"-o", "x.xdf", "--duration", "-1"}, 2, "--duration"},
        {{"-o", "x.xdf", "NoSlash"}, 2, "names no kind"},
        {{"-o", "x.xdf", "--bogus"}, 2, "qorvr-record: unknown option '--bogus' (see --help)"},
        {{"-o", "x.xdf", "--count"}, 2, "qorvr-record: option '--count' needs a value (see --help)"},
        {{"--help"}, 0, "--broker HOST[:PORT]"},
        {{"-o", "x.xdf", "--broker", "[::1"}, 2, "--broker takes HOST or HOST:PORT"},
        {{"-o", "x.xdf", "--broker", "[::1]:7700", "--port", "7700"}, 2, "--broker gives the port already"},
        {{"-o", "x.xdf"}, 2, "qorvr-record: QORVRIOTimeout=soon is not", {{"QORVRIOTimeout", "soon"}}},
    });
    // The test creates no a.xdf. The rows still expect status 2 and a message about the option, so
    // the command line and the environment are judged before the recording is opened.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-replay", {
        {{"--help"}, 0, "Usage: qorvr-replay"},
        {{"--version"}, 0, "qorvr-replay 0."},
        {{}, 2, "a recording to replay is needed"},
        {{"a.xdf", "b.xdf"}, 2, "one recording at a time"},
        {{"a.xdf", "--speed", "-2"}, 2, "--speed"},
        {{"a.xdf", "--loop=1"}, 2, "takes no value"},
        {{"--help"}, 0, "--advertise HOST"},
        {{"a.xdf", "--broker", "h:0"}, 2, "--broker takes HOST or HOST:PORT"},
        {{"a.xdf", "--advertise", ""}, 2, "option '--advertise' takes an address"},
        {{"a.xdf"}, 2, "qorvr-replay: QORVRIOTimeout=soon is not", {{"QORVRIOTimeout", "soon"}}},
    });
}

TEST(QorvrRecordReplay, ADamagedFileIsNamedAtItsOffsetAndSalvageServesWhatCameBefore)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker());
    ASSERT_NE(devices.StartDaemon("Sim", "300", {"--kinds", "counter"}), nullptr) << devices.Output();
    TempFile good("good.xdf");
    ChildProcess recorder;
    ASSERT_EQ(RunToEnd(recorder, "qorvr-record", WithPort(devices.BrokerPort(), {"-o", good.path, "--count", "40"})), 0);
    std::ifstream in(good.path, std::ios::binary);
    // The extra parentheses around the first argument keep the compiler from reading this line as
    // the declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TempFile damaged("damaged.xdf");
    // Cuts off the last 30 bytes, so the file ends inside its closing part while the samples
    // before it stay whole. Forty samples of 8 bytes take 320 bytes by themselves, so the
    // subtraction cannot wrap around.
    WriteFile(damaged.path, bytes.substr(0, bytes.size() - 30));

    ChildProcess refused;
    // Without --salvage nothing is replayed: the error must name the place of the damage and the
    // option that gets past it.
    EXPECT_EQ(RunToEnd(refused, "qorvr-replay", WithPort(devices.BrokerPort(), {damaged.path})), 1);
    EXPECT_NE(refused.Stderr().find("chunk at offset"), std::string::npos) << refused.Stderr();
    EXPECT_NE(refused.Stderr().find("--salvage"), std::string::npos) << refused.Stderr();

    ChildProcess salvaged;
    ASSERT_TRUE(salvaged.Start("qorvr-replay", WithPort(devices.BrokerPort(), {damaged.path, "--salvage",
                                                                               "--name-prefix", "S", "--speed", "0"})));
    ASSERT_TRUE(salvaged.WaitForStderrLine("the replay starts")) << salvaged.Stderr();
    ChildProcess watch;
    // Ten events are enough to show that the samples ahead of the damage are served.
    ASSERT_EQ(RunToEnd(watch, "qorvr-monitor", WithPort(devices.BrokerPort(), {"watch", "--json", "--count", "10", "SSim/Counter"})), 0)
        << watch.Stderr();
    EXPECT_TRUE(salvaged.WaitForExit());
}

TEST(QorvrRecordReplay, JsonLinesOfTheMonitorReplayInTheirOrderAcrossDevices)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker());
    TempFile lines("lines.json");
    std::string text;
    // 50 ms apart: read on the main loop, the records of two devices that
    // wait for the same turn are taken in the turn's order, so the spacing
    // must outlast a host's turn under load (Wine's is the longest).
    for (int i = 0; i < 20; ++i) {
        // Even numbers go to Right and odd ones to Left. For i = 3 the line has the time 100.15,
        // the device Left, ints [3], bools [1] and doubles [1.5], so the reading loop can work out
        // the expected device and boolean from the integer.
        const std::string device = i % 2 ? "Left" : "Right";
        text += "{\"time\":" + std::to_string(100 + i * 0.05) + ",\"device\":\"" + device +
                "\",\"kind\":\"Step\",\"number\":1,\"ref\":1,\"id\":" + std::to_string(i) + ",\"ints\":[" +
                std::to_string(i) + "],\"bools\":[" + std::to_string(i % 3 == 0) + "],\"doubles\":[" +
                std::to_string(i * 0.5) + "]}\n";
    }
    WriteFile(lines.path, text);
    ChildProcess replay;
    ASSERT_TRUE(replay.Start("qorvr-replay", WithPort(devices.BrokerPort(), {lines.path})));
    ASSERT_TRUE(replay.WaitForStderrLine("the replay starts")) << replay.Stderr();
    ChildProcess watch;
    // The count equals the number of lines written, so the monitor ends with the last record. Left
    // is named first although the first record belongs to Right: the order must come from the
    // times, not from the arguments.
    ASSERT_EQ(RunToEnd(watch, "qorvr-monitor",
                  WithPort(devices.BrokerPort(), {"watch", "--json", "--count", "20", "Left/Step", "Right/Step"})),
              0)
        << watch.Stderr();
    std::istringstream out(watch.Stdout());
    // Serves as both the next expected integer and the number of lines read, so the check after
    // the loop catches output that stops early.
    int expected = 0;
    for (std::string line; std::getline(out, line); ++expected) {
        const auto event = qorvrtest::ParseJson(line);
        ASSERT_TRUE(event) << line;
        EXPECT_EQ(event->Find("ints")->items.at(0).number, expected) << line;
        EXPECT_EQ(event->Find("device")->text, expected % 2 ? "Left" : "Right");
        EXPECT_EQ(event->Find("bools")->items.at(0).number, expected % 3 == 0 ? 1 : 0);
    }
    EXPECT_EQ(expected, 20);

    TempFile broken("broken.json");
    WriteFile(broken.path, text.substr(0, text.find('\n') + 1) + "{\"time\":1}\n");
    ChildProcess refused;
    EXPECT_EQ(RunToEnd(refused, "qorvr-replay", WithPort(devices.BrokerPort(), {broken.path})), 1);
    EXPECT_NE(refused.Stderr().find("line 2"), std::string::npos) << refused.Stderr();
}

} // namespace
