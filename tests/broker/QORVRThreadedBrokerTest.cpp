/*
 * Runs the broker on a thread of the test process and checks how that thread starts, answers and
 * stops. Run starts it, WaitForBroker tells whether the broker came up, and Destroy ends it, even
 * while a client is still sending. The global QORVRBrokerPort is shared by these tests: it is set
 * before each Run, and a successful start publishes the real port there.
 */
#include "BrokerPeers.h"
#include "QORSockets.h"
#include "QORVRThreadedBroker.h"
#include "TraceCapture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace brokertest;
using qorvrtest::RawListener;
using qorvrtest::TraceCapture;

TEST(QORVRThreadedBroker, PublishesItsPortAndAnswersAsABrokerThread)
{
    TraceCapture capture;
    ::unsetenv("QORDeviceBroker");
    // Must be set before Run, since the value steers the start: -1 lets it succeed here, while 0
    // makes it fail in the next test.
    QORVRBrokerPort = -1;
    QORVRThreadedBroker threaded;
    ASSERT_EQ(threaded.Run(0), 0);
    ASSERT_EQ(threaded.WaitForBroker(), 0);
    ASSERT_GT(QORVRBrokerPort, 0);
    EXPECT_EQ(threaded.GetPort(), QORVRBrokerPort);
    // A client made now finds the published port.
    EXPECT_EQ(QORResolveBrokerPort(0), QORVRBrokerPort);

    // Copied because GetPort gives 0 after Destroy, and the late connection below still needs the
    // number.
    const int port = QORVRBrokerPort;
    EXPECT_SAME_BYTES(Exchange(port, WireString("THREADSTATUS")), WireString("OK"));
    EXPECT_SAME_BYTES(Exchange(port, WireString("PING")), WireString("OK"));

    EXPECT_EQ(threaded.Destroy(), 0);
    EXPECT_EQ(threaded.IsRunning(), 0);
    EXPECT_EQ(threaded.GetPort(), 0);
    EXPECT_EQ(capture.Count("VRBroker", "Strange, isn't it ?"), 0);
    RawPeer late;
    EXPECT_FALSE(late.Connect(port, "localhost"));
    // Once destroyed, again is harmless.
    EXPECT_EQ(threaded.Destroy(), 0);
}

TEST(QORVRThreadedBroker, WaitForBrokerReturnsWhenTheBrokerCannotStart)
{
    ::unsetenv("QORDeviceBroker");
    // Declared outside the loop so that its port is still occupied when the second pass tries to
    // start there.
    RawListener taken;
    for (int brokerPort : {0, taken.GetPort()}) {
        SCOPED_TRACE(brokerPort);
        TraceCapture capture(false);
        QORVRBrokerPort = brokerPort;
        QORVRThreadedBroker threaded;
        // Run gives 0 even when the broker cannot start; the failure shows only in WaitForBroker.
        ASSERT_EQ(threaded.Run(0), 0);
        EXPECT_EQ(threaded.WaitForBroker(), -1);
        EXPECT_EQ(threaded.WaitForBroker(), -1); // and again
        EXPECT_EQ(capture.Count("VRBroker", "Unable to start broker"), 1);
        EXPECT_EQ(threaded.Destroy(), 0);
        EXPECT_EQ(capture.Count("VRBroker", "Strange, isn't it ?"), 0);
    }
}

TEST(QORVRThreadedBroker, WaitAndDestroyWithoutAThread)
{
    QORVRThreadedBroker threaded;
    EXPECT_EQ(threaded.WaitForBroker(), -1);
    EXPECT_EQ(threaded.WaitForBroker(0), -1);
    EXPECT_EQ(threaded.Destroy(), 0);
}

TEST(QORVRThreadedBroker, DestroyEndsTheDrainOfAClientThatKeepsWriting)
{
    QORVRBrokerPort = -1;
    QORVRThreadedBroker threaded;
    ASSERT_EQ(threaded.Run(0), 0);
    ASSERT_EQ(threaded.WaitForBroker(), 0);

    RawPeer chatty;
    ASSERT_TRUE(chatty.Connect(threaded.GetPort(), "localhost"));
    ASSERT_TRUE(chatty.SendString("PING"));
    // Reading the reply first proves that the broker is already serving this connection before the
    // flood begins.
    ASSERT_EQ(chatty.ReadString().value_or(""), "OK");
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        while (writing && chatty.SendString("more"))
            std::this_thread::yield();
    });

    EXPECT_EQ(threaded.Destroy(), 0);
    // Cleared before the join, as the writer otherwise ends only when a send fails.
    writing = false;
    writer.join();
}

TEST(QORVRThreadedBroker, DestroyEndsAtOnceWhileASlowClientTrickles)
{
    TraceCapture capture;
    QORVRBrokerPort = -1;
    QORVRThreadedBroker threaded;
    ASSERT_EQ(threaded.Run(0), 0);
    ASSERT_EQ(threaded.WaitForBroker(), 0);

    // A declaration whose name comes one byte at a time holds nothing: the
    // loop serves the others meanwhile, and a stop ends it at once.
    RawPeer slow;
    ASSERT_TRUE(slow.Connect(threaded.GetPort(), "localhost"));
    // The header announces 1000 bytes and the thread sends one each 100 ms, so the name would need
    // about 100 seconds and is still incomplete when Destroy is called.
    ASSERT_TRUE(slow.Send(WireString("DAEMON") + qorvrtest::WireStringHeader(1000)));
    std::atomic<bool> sending{true};
    std::thread trickle([&] {
        while (sending && slow.Send("n"))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    EXPECT_SAME_BYTES(Exchange(threaded.GetPort(), WireString("PING")), WireString("OK"));

    EXPECT_EQ(threaded.Destroy(), 0);
    EXPECT_EQ(capture.Count("VRBroker", "Strange, isn't it ?"), 0);
    EXPECT_EQ(threaded.IsRunning(), 0);
    sending = false;
    trickle.join();
}
