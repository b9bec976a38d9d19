/*
 * Tests a daemon whose serving loop runs on a thread of its own: starting, restarting and stopping
 * it must leave the broker with matching declarations, whether the stop comes while idle, in
 * mid-stream or before the loop begins. A scripted broker records the requests, raw sockets play
 * the host, and a test daemon counts the loop's callbacks and can hold the loop at a gate. The
 * callbacks run on the loop's thread while the test reads their effects, hence the atomics and the
 * mutex; the plain settings are written before Start.
 */
#include "QORVRThreadedDaemon.h"

#include "DaemonTestPeers.h"
#include "QORSockets.h"
#include "TraceCapture.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace qorvrtest;

namespace {

// Stop traces this when it finds no loop to wake. Tests with a running loop expect it zero times,
// the gate test once.
const char* const kStrange = "DaemonThread : Strange, isn't it ?";

// One kind, "Count" (1 integer): 1, 2, 3, ... per stream.
class CountDaemon : public QORVRThreadedDaemon {
public:
    CountDaemon()
    {
        SetName("Counter");
        SetBrokerHost("localhost");
        // The tests count the declarations a loop makes.
        SetDeclarationPeriod(0);
    }
    // The loop calls overrides and uses members of this class, so it has to end before they are
    // destroyed; a base destructor would run too late for that.
    ~CountDaemon() override { Stop(); }

    // The number read back between the declaration and END_EVENT is the host's own for this kind;
    // SendEvent puts it before each value.
    void EnumerateEvents() override
    {
        QORSockets& client = *GetClientSocket();
        int given = 0;
        client << "EVENT" << "Count" << 1 << 0 << 0;
        client >> given;
        reference = given;
        client << "END_EVENT";
    }
    // Blocks until the host answers the record. An answer other than "OK", such as "STOP", returns
    // 0.
    int SendEvent() override
    {
        ++sends;
        QORSockets& client = *GetClientSocket();
        client << reference.load() << ++value;
        char answer[32];
        client >> answer;
        return std::strcmp(answer, "OK") == 0 ? 1 : 0;
    }
    void StopEvents() override { ++stopEvents; }
    int IsDeviceHere() override { return deviceHere; }
    // Runs on the loop's thread and holds it until the gate opens. The lock is released before the
    // base call, which may last as long as the loop.
    void BeginLoop() override
    {
        {
            std::unique_lock<std::mutex> guard(gateMutex);
            atGate = true;
            gateChanged.notify_all();
            gateChanged.wait(guard, [this] { return gateOpen; });
        }
        QORVRThreadedDaemon::BeginLoop();
    }
    // Counts the loop's checks that let it go on to wait for a client.
    int IsStopRequested() override
    {
        int requested = QORVRThreadedDaemon::IsStopRequested();
        if (!requested)
            ++waitsForClient;
        return requested;
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> guard(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    }
    // Also succeeds when the loop reached the gate before this call, since the flag is tested
    // first; gives up after 30 seconds instead of hanging.
    bool WaitAtGate()
    {
        std::unique_lock<std::mutex> guard(gateMutex);
        return gateChanged.wait_for(guard, std::chrono::seconds(30), [this] { return atGate; });
    }

    std::atomic<int> reference{0};
    std::atomic<int> value{0};
    std::atomic<int> sends{0};
    std::atomic<int> stopEvents{0};
    std::atomic<int> waitsForClient{0};
    int deviceHere = 1;

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool atGate = false;
    bool gateOpen = true;
};

// Stops the daemon on a thread of its own, since Stop waits for the loop.
class Stopper {
public:
    // The thread starts here and writes both atomics, which are therefore declared before it and
    // already initialized.
    explicit Stopper(QORVRThreadedDaemon& daemon)
        : _thread([this, &daemon] {
              result = daemon.Stop();
              // Set last, so that whoever sees it true also reads the final result.
              done = true;
          })
    {
    }
    ~Stopper() { _thread.join(); }
    std::atomic<int> result{0};
    std::atomic<bool> done{false};

private:
    std::thread _thread;
};

} // namespace

TEST(QORVRThreadedDaemon, StartsUnlessTheDeviceIsAbsent)
{
    struct Case {
        int deviceHere;
        int started;
    };
    // Only -1 refuses the start; 0 still starts the loop.
    for (Case c : {Case{-1, 0}, Case{0, 1}, Case{1, 1}}) {
        SCOPED_TRACE(c.deviceHere);
        TraceCapture trace;
        ScriptedBroker broker;
        CountDaemon daemon;
        daemon.deviceHere = c.deviceHere;
        EXPECT_EQ(daemon.Start(), c.started);
        EXPECT_EQ(trace.Count("VRDaemon", "Daemon Counter not launched"), 1 - c.started);
        if (c.started) {
            EXPECT_TRUE(broker.WaitFor("DAEMON"));
        }
        EXPECT_EQ(daemon.Stop(), 1);
        // Without a loop there is nothing to undeclare.
        if (c.started) {
            EXPECT_TRUE(broker.WaitFor("UN_DAEMON"));
        } else {
            EXPECT_EQ(broker.Count("UN_DAEMON"), 0);
        }
    }
}

TEST(QORVRThreadedDaemon, StartsOneLoopAndStartsAgainAfterStop)
{
    TraceCapture trace;
    ScriptedBroker broker;
    CountDaemon daemon;
    EXPECT_EQ(daemon.Start(), 1);
    // A second Start also returns 1, but the single declaration counted below shows that it began
    // no second loop.
    EXPECT_EQ(daemon.Start(), 1);
    ASSERT_TRUE(broker.WaitFor("DAEMON"));
    daemon.Stop();
    EXPECT_EQ(broker.Count("DAEMON"), 1);

    EXPECT_EQ(daemon.Start(), 1);
    ASSERT_TRUE(broker.WaitFor("DAEMON", 2));
    daemon.Stop();
    EXPECT_TRUE(broker.WaitFor("UN_DAEMON", 2));
    EXPECT_EQ(trace.Count("VRDaemon", kStrange), 0);
}

TEST(QORVRThreadedDaemon, StopWhileIdleWakesTheLoopOnItsOwnPort)
{
    TraceCapture trace;
    ScriptedBroker broker;
    CountDaemon daemon;
    ASSERT_EQ(daemon.Start(), 1);
    // Without this wait Stop could come before the loop runs, and the trace counts below would
    // differ.
    ASSERT_TRUE(WaitUntil([&] { return daemon.waitsForClient > 0; }));
    EXPECT_EQ(daemon.Stop(), 1);
    // The wake-up reached the daemon's own loop, which then ended.
    EXPECT_EQ(trace.Count("VRDaemon", "Client ID received: STOP"), 1);
    EXPECT_EQ(trace.Count("VRDaemon", kStrange), 0);
    ASSERT_TRUE(broker.WaitFor("UN_DAEMON"));
    EXPECT_EQ(broker.Requests().back().name, "Counter");
}

TEST(QORVRThreadedDaemon, StopDuringAStreamSendsTheEndMarkerAndUndeclares)
{
    TraceCapture trace;
    ScriptedBroker broker;
    CountDaemon daemon;
    daemon.SetMaxFrequency(200.0f);
    ASSERT_EQ(daemon.Start(), 1);
    ASSERT_TRUE(broker.WaitFor("DAEMON"));

    RawPeer enumeration = ConnectAndSend(daemon.GetOwnPort(), {"ORVIX", "EVENT_ENUM"});
    ASSERT_EQ(enumeration.ReadString().value_or(""), "EVENT");
    enumeration.ReadString();
    // Skips the 1, 0 and 0 that follow the name. The 4 sent next must come back as the reference
    // of each record.
    enumeration.ReadBytes(3 * WireInt(0).size());
    enumeration.SendInt(4);
    ASSERT_EQ(enumeration.ReadString().value_or(""), "END_EVENT");
    enumeration.Close();

    RawPeer host = ConnectAndSend(daemon.GetOwnPort(), {"ORVIX", "START"});
    std::optional<Stopper> stopper;
    int records = 0;
    for (;;) {
        std::optional<int> reference = host.ReadInt();
        ASSERT_TRUE(reference.has_value());
        if (*reference == -1)
            break;
        EXPECT_EQ(*reference, 4);
        EXPECT_EQ(host.ReadInt().value_or(0), ++records);
        host.SendString("OK");
        // Stop runs on another thread because this one must keep answering: SendEvent waits for
        // each "OK". More records may arrive before the marker, so the count can pass 5.
        if (records == 5)
            stopper.emplace(daemon);
    }
    host.SendString("STOP");
    // Closes only the sending side, so the host can still read whatever the daemon sends.
    host.ShutdownWrite();
    // The end marker is the last a host gets; SendEvent still runs once more
    // after it, its record going nowhere; the daemon then drains and closes.
    EXPECT_EQ(HexBytes(host.ReadUntilClosed().value_or("?")), "");
    ASSERT_TRUE(WaitUntil([&] { return stopper->done.load(); }));
    EXPECT_EQ(stopper->result, 1);
    EXPECT_GE(records, 5);
    // The extra call is the one after the marker: 6 records received would mean 7 sends.
    EXPECT_EQ(daemon.sends, records + 1);
    EXPECT_EQ(daemon.stopEvents, 1);
    EXPECT_TRUE(broker.WaitFor("UN_DAEMON", 1));
    EXPECT_EQ(trace.Count("VRDaemon", kStrange), 0);
}

TEST(QORVRThreadedDaemon, StopBeforeTheLoopBeginsStillEndsIt)
{
    TraceCapture trace;
    ScriptedBroker broker;
    CountDaemon daemon;
    // No lock is needed, as the loop's thread does not exist yet.
    daemon.gateOpen = false;
    ASSERT_EQ(daemon.Start(), 1);
    ASSERT_TRUE(daemon.WaitAtGate());
    {
        Stopper stopper(daemon);
        // Stop found no loop to wake and now waits for the thread.
        ASSERT_TRUE(WaitUntil([&] { return trace.Count("VRDaemon", kStrange) == 1; }));
        // The loop begins, and declares the daemon, only now.
        daemon.OpenGate();
        // Kept in a variable instead of asserted: leaving the block early would join the stopper's
        // thread, which hangs while the loop still waits for a client.
        bool ended = WaitUntil([&] { return stopper.done.load(); });
        if (!ended) {
            // Rescue the test from a loop that waits for a client.
            RawPeer wake = ConnectAndSend(daemon.GetOwnPort(), {"STOP"});
        }
        EXPECT_TRUE(ended) << "the loop waited for a client after Stop";
    }
    EXPECT_TRUE(broker.WaitFor("UN_DAEMON", 1));
    EXPECT_EQ(broker.Count("DAEMON"), 1);
}
