/*
 * Checks how pieces of traced text become lines, and which lines reach which receiver. A test sets
 * up a TraceCapture, a SinkRecorder or both, puts text through a QORTrace channel, and then
 * compares what the receiver holds. The capture sees lines of every level, while the sink gets
 * only those that pass the current level. Sink and level are set through static calls on QORTrace,
 * so they belong to no single channel, and the recorder has to take its sink away again when it
 * goes.
 */
#include "QORTrace.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::TraceCapture;

TEST(QORTrace, LinesCarryTheirChannelAndWholeText)
{
    TraceCapture capture(false);
    QORTrace channel("VRDaemon", "daemon lines", 0, "STDERR", 1024);
    // TraPut ends no line: its text waits until the next TraPutLN adds its own pieces and closes
    // the line, so these three calls give two lines.
    channel.TraPut("Starting broker. ");
    channel.TraPutLN("Port number= ", 1500);
    channel.TraPutLN("plain");

    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].channel, "VRDaemon");
    EXPECT_EQ(lines[0].text, "Starting broker. Port number= 1500");
    EXPECT_EQ(lines[1].text, "plain");
}

TEST(QORTrace, PendingTextOfOneThreadNeverJoinsAnotherThreadsLine)
{
    TraceCapture capture(false);
    QORTrace channel("VRThread");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&channel, t] {
            for (int i = 0; i < 200; ++i) {
                // Building each line from two calls leaves a gap in which the other threads run.
                // If pending text were shared by the whole channel, pieces of two threads would
                // mix and the exact texts counted below would fall short of 200.
                channel.TraPut("thread ", t);
                channel.TraPutLN(" line");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(capture.Count("VRThread", "thread " + std::to_string(t) + " line"), 200);
}

// A thread that ends in the middle of a line, and a channel that goes with
// text pending, leave nothing behind: no later line carries their text, and
// the sanitizer builds see no leak.
TEST(QORTrace, TextLeftPendingByAnEndedThreadOrAGoneChannelJoinsNoLaterLine)
{
    TraceCapture capture(false);
    QORTrace channel("VRPending");
    // The join makes sure the thread has ended, with its text still pending, before this thread
    // puts anything.
    std::thread([&channel] { channel.TraPut("left by a thread"); }).join();
    {
        // It has the same name as the outer channel, so text kept by name instead of by channel
        // object would turn up in "own line".
        QORTrace gone("VRPending");
        gone.TraPut("left by a channel");
    }
    channel.TraPut("own ");
    channel.TraPutLN("line");
    channel.TraPutLN("next");

    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "own line");
    EXPECT_EQ(lines[1].text, "next");
}

namespace {

struct SunkLine {
    QORTraceLevel level;
    std::string channel;
    std::string text;
};

// Puts one line of each level, the most important first.
void TraceOneLineOfEachLevel(QORTrace& channel)
{
    channel.TraPutLN(QORTraceLevel::Error, "an error");
    channel.TraPutLN(QORTraceLevel::Warning, "a warning");
    channel.TraPut("an info ");
    channel.TraPutLN(QORTraceLevel::Info, "line ", 3);
    channel.TraPutLN(QORTraceLevel::Debug, "a debug line");
}

// The texts the sink received.
class SinkRecorder {
public:
    SinkRecorder()
    {
        // The sink keeps a pointer to this recorder, so it must not stay set longer than the
        // recorder lives. The lock keeps the vector whole when lines come from several threads.
        QORTrace::SetSink([this](QORTraceLevel level, const char* channel, const char* text) {
            std::lock_guard<std::mutex> guard(_mutex);
            _lines.push_back({level, channel, text});
        });
    }
    // Without this, the next line to go out would call into a destroyed recorder.
    ~SinkRecorder() { QORTrace::SetSink(nullptr); }

    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        std::vector<std::string> texts;
        for (const SunkLine& line : _lines)
            texts.push_back(line.text);
        return texts;
    }
    // Returns a copy, so the caller can walk the lines without holding the lock.
    std::vector<SunkLine> Lines() const
    {
        std::lock_guard<std::mutex> guard(_mutex);
        return _lines;
    }

private:
    mutable std::mutex _mutex;
    std::vector<SunkLine> _lines;
};

} // namespace

TEST(QORTrace, ByDefaultOnlyErrorsAndWarningsGoOutWhileTheHookSeesEveryLine)
{
    TraceCapture capture;
    SinkRecorder sink;
    QORTrace channel("VRLevels");
    TraceOneLineOfEachLevel(channel);
    // This is the fifth line: the capture counts all five, while the sink gets three, because Info
    // and Debug are less important than the Warning level in force.
    channel.TraPutLN("a line of old code");

    EXPECT_EQ(QORTrace::GetLevel(), QORTraceLevel::Warning);
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"an error", "a warning", "a line of old code"}));
    auto sunk = sink.Lines();
    ASSERT_EQ(sunk.size(), 3u);
    EXPECT_EQ(sunk[0].level, QORTraceLevel::Error);
    EXPECT_EQ(sunk[2].level, QORTraceLevel::Warning); // a line without a level is a warning
    EXPECT_EQ(sunk[0].channel, "VRLevels");
    EXPECT_EQ(capture.Lines().size(), 5u);
    EXPECT_EQ(capture.Count("VRLevels", "an info line 3"), 1);
}

TEST(QORTrace, SetLevelWinsOverTheDefaultLevelAndChoosesWhatGoesOut)
{
    SinkRecorder sink;
    QORTrace channel("VRLevels");
    // With Info as the default, the first round sends three of its four lines: the error, the
    // warning and the info line.
    QORTrace::SetDefaultLevel(QORTraceLevel::Info);
    TraceOneLineOfEachLevel(channel);
    QORTrace::SetLevel(QORTraceLevel::Error);
    // A level has been set by now, so this default changes nothing: the second round still sends
    // only "an error".
    QORTrace::SetDefaultLevel(QORTraceLevel::Debug);
    TraceOneLineOfEachLevel(channel);
    QORTrace::SetLevel(QORTraceLevel::Debug);
    channel.TraPutLN(QORTraceLevel::Debug, "now seen");

    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"an error", "a warning", "an info line 3", "an error", "now seen"}));
}

TEST(QORTrace, AnEmptySinkRestoresStandardErrorAndEchoOffSilencesTheSink)
{
    QORTrace channel("VRLevels");
    {
        SinkRecorder sink;
        // With false the capture keeps the lines to itself, so the sink set just before gets
        // nothing even for an error.
        TraceCapture capture(false);
        channel.TraPutLN(QORTraceLevel::Error, "captured only");
        EXPECT_TRUE(sink.Texts().empty());
        EXPECT_EQ(capture.Count("VRLevels", "captured only"), 1);
    }
    // The inner scope has ended both the capture and the first recorder. That this one receives
    // the line shows that the silence lasted no longer than the capture.
    SinkRecorder later;
    channel.TraPutLN(QORTraceLevel::Error, "sunk");
    EXPECT_EQ(later.Texts(), std::vector<std::string>{"sunk"});
}

TEST(QORTrace, LevelNamesReadInAnyCaseAndNothingElse)
{
    struct Case {
        const char* text;
        bool valid;
        QORTraceLevel level;
    };
    // The level column of the refused rows is a filler and is not compared. Short forms, numbers
    // and a trailing space are refused, so the text has to be exactly one of the names apart from
    // its case.
    for (const Case& c : {Case{"error", true, QORTraceLevel::Error}, Case{"WARNING", true, QORTraceLevel::Warning},
                          Case{"Info", true, QORTraceLevel::Info}, Case{"debug", true, QORTraceLevel::Debug},
                          Case{"", false, {}}, Case{"warn", false, {}}, Case{"2", false, {}},
                          Case{"debug ", false, {}}}) {
        SCOPED_TRACE(c.text);
        QORTraceLevel level = QORTraceLevel::Debug;
        ASSERT_EQ(QORTrace::ParseLevel(c.text, &level), c.valid);
        if (c.valid) {
            EXPECT_EQ(level, c.level);
        }
    }
    // Round trip: each name that LevelName gives has to be read back by ParseLevel as the same
    // level, so a change to one needs the matching change in the other.
    for (QORTraceLevel level : {QORTraceLevel::Error, QORTraceLevel::Warning, QORTraceLevel::Info, QORTraceLevel::Debug}) {
        QORTraceLevel readBack = QORTraceLevel::Error;
        EXPECT_TRUE(QORTrace::ParseLevel(QORTrace::LevelName(level), &readBack));
        EXPECT_EQ(readBack, level);
    }
}
