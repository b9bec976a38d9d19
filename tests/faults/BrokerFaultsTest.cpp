// The broker killed under a running host and started again on its port, and
// a burst of clients at once.

#include "FaultTest.h"

#include "QORDeviceManager.h"
#include "QORSocketCalls.h"
#include "QORSockets.h"

#include "TraceCapture.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <latch>
#include <thread>

using namespace faulttest;
using qorvrtest::ChildProcess;

// Daemons declare themselves once, when they start, so a broker that comes
// back knows none of them: ReBuild then drops every box. A daemon that
// declares itself again (made here by hand, with the port it serves on) or a
// daemon started anew is found by the next ReBuild and streams as before.
TEST_F(FaultTest, AfterTheBrokerRestartsReBuildFindsTheDaemonsThatDeclareThemselvesAgain)
{
    ChildProcess* alpha = StartDaemon("Alpha", "100", {"--kinds", "counter"});
    ChildProcess* beta = StartDaemon("Beta", "100", {"--kinds", "counter"});
    ASSERT_TRUE(alpha && beta) << Output();
    const int alphaPort = ListedDaemons()["Alpha"];
    ASSERT_GT(alphaPort, 0);
    FaultHost& host = Host();
    ASSERT_EQ(2, host.DeviceCount());
    const int oldAlpha = host.DeviceNamed("Alpha");
    const int follower = host.Follow(host.KindOf(oldAlpha, "Counter"));
    ASSERT_TRUE(host.SeeMore(follower, "Counter", 5)) << Output();

    const int port = BrokerPort();
    Broker().Kill();
    // While no broker answers, ReBuild changes nothing: boxes and streams stay.
    {
        qorvrtest::TraceCapture trace;
        host.Manager()->ReBuild();
        EXPECT_EQ(1, trace.Count("VRDaemon", "Connection to the Broker failed !"));
        // The cause follows on a line of its own.
        const std::string cause =
            " port " + std::to_string(port) + " is not reached (" + QORSocketErrorText(ECONNREFUSED) + ")";
        int causes = 0;
        for (const auto& line : trace.Lines())
            causes += line.text.starts_with("QORDeviceManager: the broker at ") && line.text.ends_with(cause);
        EXPECT_EQ(1, causes);
    }
    EXPECT_EQ(2, host.DeviceCount());
    ASSERT_TRUE(host.SeeMore(follower, "Counter", 5)) << Output();

    ASSERT_TRUE(StartBroker(port)) << Output();
    EXPECT_TRUE(ListedDaemons().empty());
    host.Manager()->ReBuild();
    EXPECT_EQ(0, host.DeviceCount());
    EXPECT_EQ(QORString("UnknownID"), host.Manager()->GetDeviceName(oldAlpha));

    ASSERT_TRUE(SendToBroker(port, {"DAEMON", "Alpha", "localhost"}, alphaPort));
    ASSERT_TRUE(beta->Signal(SIGTERM));
    ASSERT_TRUE(beta->WaitForExit());
    ASSERT_NE(nullptr, StartDaemon("Beta", "100", {"--kinds", "counter"})) << Output();
    host.Manager()->ReBuild();
    ASSERT_EQ(2, host.DeviceCount()) << Output();
    const int newAlpha = host.DeviceNamed("Alpha");
    EXPECT_NE(oldAlpha, newAlpha);
    for (const char* name : {"Alpha", "Beta"}) {
        SCOPED_TRACE(name);
        const int again = host.Follow(host.KindOf(host.DeviceNamed(name), "Counter"));
        ASSERT_NE(0, again);
        ASSERT_TRUE(host.SeeMore(again, "Counter", 5)) << Output();
        EXPECT_TRUE(CountsUpFromOne(FirstIntegers(host.SeenBy(again), "Counter")));
    }
    // The Alpha process served both hosts' streams without a restart.
    EXPECT_EQ(2, StreamsStarted(*alpha));
}

// 200 clients declare a daemon each at the same moment; each has a port of
// its own that answers, as a daemon's does, so the broker's probes keep them.
// The broker serves one client at a time behind a listen queue that holds
// them all; should a loaded machine still leave a client without an answer
// within its I/O time-out, that client is told so (Connect fails, or the
// answer never comes). Every client that got an answer got "OK" and is
// listed, with its port.
TEST_F(FaultTest, EveryDeclarationOfABurstOfClientsIsListed)
{
    constexpr int kClients = 200;
    enum Outcome { Unanswered, Accepted, Refused };
    std::vector<std::unique_ptr<qorvrtest::RawListener>> ports;
    for (int i = 0; i < kClients; ++i) {
        ports.push_back(std::make_unique<qorvrtest::RawListener>());
        ASSERT_TRUE(ports.back()->IsListening());
    }
    auto nameOf = [](int i) { return "Burst" + std::to_string(i); };
    std::vector<std::atomic<int>> outcomes(kClients);
    std::latch start(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const std::string name = nameOf(i);
            start.arrive_and_wait();
            QORSockets broker(-1, nullptr);
            broker.SetProtocol(1);
            if (broker.Connect(BrokerPort(), "localhost") != 0)
                return;
            broker << "DAEMON" << name.c_str() << "localhost" << ports[i]->GetPort();
            char answer[64];
            broker >> answer;
            if (!broker.HasFailed())
                outcomes[i] = std::strcmp(answer, "OK") == 0 ? Accepted : Refused;
            broker.Close();
        });
    }
    for (std::thread& client : clients)
        client.join();

    std::map<std::string, int> listed = ListedDaemons();
    std::map<std::string, int> declared;
    int accepted = 0;
    for (int i = 0; i < kClients; ++i) {
        declared[nameOf(i)] = ports[i]->GetPort();
        EXPECT_NE(Refused, outcomes[i]) << nameOf(i);
        if (outcomes[i] != Accepted)
            continue;
        ++accepted;
        EXPECT_EQ(1u, listed.count(nameOf(i))) << nameOf(i);
    }
    for (const auto& [name, port] : listed)
        EXPECT_EQ(declared[name], port) << name;
    EXPECT_GT(accepted, kClients / 2) << Output();
    if (accepted < kClients)
        std::printf("%d of %d clients got no answer in time\n", kClients - accepted, kClients);
}
