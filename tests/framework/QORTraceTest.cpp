#include "QORTrace.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using qorvrtest::TraceCapture;

TEST(QORTrace, LinesCarryTheirChannelAndWholeText)
{
    TraceCapture capture(false);
    QORTrace channel("VRDaemon", "daemon lines", 0, "STDERR", 1024);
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
