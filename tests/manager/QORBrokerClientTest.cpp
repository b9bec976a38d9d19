// The broker client against brokers played by the test: where it looks for
// the broker, how it reads the daemon list and how a broken list ends.

#include "QORBrokerClient.h"

#include "QORBrokerPort.h"
#include "QORDeviceManager.h"
#include "QORNetwork.h"
#include "QORSockets.h"

#include "ScriptedPeer.h"
#include "SimulatedDevices.h"
#include "TraceCapture.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

using namespace qorvrtest;

namespace {

// A daemon as the client reports it and as the scripted broker sends it, so one value serves as
// both input and expected result. The defaulted equality compares name, host and port, which lets
// whole lists be checked, order included.
struct Daemon {
    std::string name;
    std::string host;
    int port;
    bool operator==(const Daemon&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it to show a failed
// comparison as name@host:port.
std::ostream& operator<<(std::ostream& out, const Daemon& daemon)
{
    return out << daemon.name << "@" << daemon.host << ":" << daemon.port;
}

// The owner must be the address of a std::vector<Daemon>, the pointer each test hands to
// Enumerate. Name and host are copied into strings, so no entry depends on the client's buffers
// after the call.
void OnDaemonFound(void* owner, char* name, char* host, int port)
{
    static_cast<std::vector<Daemon>*>(owner)->push_back({name, host, port});
}

// Reads the host's identity, then answers with the given bytes.
ScriptedPeer::Script Answer(std::string bytes)
{
    return [bytes](RawPeer& client, ScriptedPeer& peer) {
        peer.Note(client.ReadString().value_or("<none>"));
        client.Send(bytes);
    };
}

// The order is part of the protocol: name, host, then port. The broken lists further down cut or
// falsify this same sequence.
std::string Entry(const Daemon& daemon)
{
    return WireString(daemon.name) + WireString(daemon.host) + WireInt(daemon.port);
}

// With no daemons the end marker directly follows the begin marker, which the client must take as
// a successful enumeration of nothing.
std::string List(const std::vector<Daemon>& daemons)
{
    std::string bytes = WireString("BEGIN_BROKER_ENUMERATION");
    for (const Daemon& daemon : daemons)
        bytes += Entry(daemon);
    return bytes + WireString("END_BROKER_ENUMERATION");
}

// Call this before constructing the client. The variable belongs to the whole process and outlives
// the test, so tests that look elsewhere for the broker unset it first.
void UseBrokerAt(int port)
{
    setenv("QORDeviceBroker", std::to_string(port).c_str(), 1);
}

const Daemon tracker{"Tracker", "hostA", 7701};
const Daemon buttons{"Buttons", "hostB", 7702};
const Daemon counter{"Counter", "localhost", 7703};

} // namespace

// Without a broker port the client never connects; with the services entry
// missing, it says so once, at construction.
TEST(BrokerClientTest, WithoutABrokerPortNoEnumerationConnects)
{
    unsetenv("QORDeviceBroker");
    // Of the three values only -2 leads to the services lookup, hence one trace line for it and
    // none for 0 and -1.
    for (int steering : {0, -1, -2}) {
        SCOPED_TRACE(steering);
        if (steering == -2 && QORGetServicePort("QORDeviceBroker", "tcp") >= 0)
            continue; // this machine's services file names a broker port
        QORVRBrokerPort = steering;
        // The capture has to exist before the client, since the complaint is made during
        // construction.
        TraceCapture trace(false);
        QORBrokerClient client;
        EXPECT_EQ(-1, client.GetBrokerPort());
        EXPECT_EQ(steering == -2 ? 1 : 0,
                  trace.Count("VRDaemon", "Error !!! You should check your services file"));
        std::vector<Daemon> daemons;
        EXPECT_EQ(0, client.Enumerate(&daemons, &OnDaemonFound));
        EXPECT_EQ(0, client.Enumerate(&daemons, &OnDaemonFound));
        EXPECT_TRUE(daemons.empty());
        // Counting all lines after two enumerations shows that neither repeated the complaint nor
        // traced anything else.
        EXPECT_EQ(steering == -2 ? 1 : 0, static_cast<int>(trace.Lines().size()));
    }
}

// One client, one socket, several enumerations; the list comes in the broker's order.
TEST(BrokerClientTest, ListsTheDaemonsInTheBrokersOrderAtEachEnumeration)
{
    // Each enumeration makes a new connection and takes the next script: first an empty list, then
    // three daemons.
    ScriptedPeer broker({Answer(List({})), Answer(List({counter, buttons, tracker}))});
    UseBrokerAt(broker.Port());
    QORBrokerClient client;
    EXPECT_EQ(broker.Port(), client.GetBrokerPort());
    EXPECT_STREQ("localhost", client.GetBrokerHost());

    std::vector<Daemon> daemons;
    EXPECT_EQ(1, client.Enumerate(&daemons, &OnDaemonFound));
    EXPECT_TRUE(daemons.empty());
    EXPECT_EQ(1, client.Enumerate(&daemons, &OnDaemonFound));
    // This order is neither alphabetical nor by rising port (7703, 7702, 7701), so a client that
    // sorted the list that way would fail here.
    EXPECT_EQ((std::vector<Daemon>{counter, buttons, tracker}), daemons);
    ASSERT_TRUE(broker.WaitServed(2));
    EXPECT_EQ((std::vector<std::string>{"ORVIX", "ORVIX"}), broker.Notes());
}

// A broker on another machine: the address the device manager was given,
// else the environment's; IPv4 and IPv6 alike.
TEST(BrokerClientTest, ReachesTheBrokerAtTheAddressGivenElseTheEnvironments)
{
    unsetenv("QORDeviceBroker");
    ScriptedPeer broker({Answer(List({tracker})), Answer(List({buttons}))});
    // The brackets separate the colons of the IPv6 address from the one before the port; the
    // client reports the host without them.
    setenv("QORVRBroker", ("[::1]:" + std::to_string(broker.Port())).c_str(), 1);
    {
        QORBrokerClient client;
        EXPECT_STREQ("::1", client.GetBrokerHost());
        EXPECT_EQ(broker.Port(), client.GetBrokerPort());
        std::vector<Daemon> daemons;
        EXPECT_EQ(1, client.Enumerate(&daemons, &OnDaemonFound));
        EXPECT_EQ((std::vector<Daemon>{tracker}), daemons);
    }
    // Port 1 is a decoy: a client that still preferred the environment would report ::1 and miss
    // the scripted broker.
    setenv("QORVRBroker", "[::1]:1", 1);
    ASSERT_EQ(0, QORDeviceManager::SetBrokerAddress("127.0.0.1", broker.Port()));
    {
        QORBrokerClient client;
        EXPECT_STREQ("127.0.0.1", client.GetBrokerHost());
        std::vector<Daemon> daemons;
        EXPECT_EQ(1, client.Enumerate(&daemons, &OnDaemonFound));
        EXPECT_EQ((std::vector<Daemon>{buttons}), daemons);
    }
    // Both settings are process-wide and would otherwise steer the clients of later tests.
    QORDeviceManager::SetBrokerAddress(nullptr, -1);
    unsetenv("QORVRBroker");
}

TEST(BrokerClientTest, FindsTheBrokerThroughTheGlobalPort)
{
    unsetenv("QORDeviceBroker");
    ScriptedPeer broker({Answer(List({tracker}))});
    QORVRBrokerPort = broker.Port();
    QORBrokerClient client;
    std::vector<Daemon> daemons;
    EXPECT_EQ(1, client.Enumerate(&daemons, &OnDaemonFound));
    EXPECT_EQ((std::vector<Daemon>{tracker}), daemons);
}

TEST(BrokerClientTest, AnUnrecognizedReplyFailsWithItsTrace)
{
    // A well-formed entry follows the unknown word, so the empty result shows that the client
    // stops at the word and does not read on.
    ScriptedPeer broker({Answer(WireString("ERROR") + Entry(tracker))});
    UseBrokerAt(broker.Port());
    QORBrokerClient client;
    TraceCapture trace(false);
    std::vector<Daemon> daemons;
    EXPECT_EQ(0, client.Enumerate(&daemons, &OnDaemonFound));
    EXPECT_TRUE(daemons.empty());
    EXPECT_EQ(1, trace.Count("VRDaemon", "QORBrokerClient: Unrecognized command sent by broker: ERROR"));
    // The client has closed its end: the broker's drain ends.
    EXPECT_TRUE(broker.WaitServed(1));
}

TEST(BrokerClientTest, AnUnreachableBrokerFails)
{
    int port;
    {
        // The listener lends its port number and closes at the end of the scope, leaving a port on
        // which nothing should be listening when the client connects.
        RawListener gone;
        port = gone.GetPort();
    }
    UseBrokerAt(port);
    QORBrokerClient client;
    std::vector<Daemon> daemons;
    EXPECT_EQ(0, client.Enumerate(&daemons, &OnDaemonFound));
    EXPECT_TRUE(daemons.empty());
}

// A list that breaks off counts as a failed enumeration; the daemons read
// before the break stand, and nothing is made up from a broken entry.
TEST(BrokerClientTest, ABrokenListFailsAndKeepsTheDaemonsReadBefore)
{
    // Every case starts with one complete entry, so each must fail and still deliver exactly the
    // tracker.
    const std::string begin = WireString("BEGIN_BROKER_ENUMERATION") + Entry(tracker);
    struct Case {
        const char* what;
        ScriptedPeer::Script script;
    };
    // Unlike Answer, this script closes the connection itself, so the client meets the end of the
    // stream at the chosen point.
    auto closingAfter = [](std::string bytes) {
        return [bytes](RawPeer& client, ScriptedPeer& peer) {
            peer.Note(client.ReadString().value_or("<none>"));
            client.Send(bytes);
            client.Close();
        };
    };
    // Six bytes cannot hold the seven letters of "Buttons", so that case ends inside a token. The
    // wrong-type case puts an integer where the host belongs but is otherwise complete, so only
    // the type check can reject it.
    const std::vector<Case> cases = {
        {"closes between entries", closingAfter(begin)},
        {"closes after a name", closingAfter(begin + WireString("Buttons"))},
        {"closes before the port", closingAfter(begin + WireString("Buttons") + WireString("hostB"))},
        {"closes mid-token", closingAfter(begin + WireString("Buttons").substr(0, 6))},
        {"wrong token type", Answer(begin + WireString("Buttons") + WireInt(3) + WireInt(7702) +
                                    WireString("END_BROKER_ENUMERATION"))},
        {"over-long name", Answer(begin + WireStringHeader(70000))},
        {"silent broker", Answer(begin)},
    };
    // The silent broker is given up after the I/O time-out.
    QORSockets::SetIOTimeout(500);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScriptedPeer broker({test.script});
        UseBrokerAt(broker.Port());
        QORBrokerClient client;
        std::vector<Daemon> daemons;
        EXPECT_EQ(0, client.Enumerate(&daemons, &OnDaemonFound));
        EXPECT_EQ((std::vector<Daemon>{tracker}), daemons);
        EXPECT_TRUE(broker.WaitServed(1));
    }
}

TEST(BrokerClientTest, FindsSimulatedDaemonsNewestDeclarationFirst)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    // Daemons are started one after another because the order of their declarations decides the
    // order of the list.
    for (const char* name : {"First", "Second", "Third"})
        ASSERT_NE(nullptr, devices.StartDaemon(name, "90")) << devices.Output();
    UseBrokerAt(devices.BrokerPort());
    QORBrokerClient client;
    std::vector<Daemon> daemons;
    ASSERT_EQ(1, client.Enumerate(&daemons, &OnDaemonFound)) << devices.Output();
    ASSERT_EQ(3u, daemons.size());
    std::vector<std::string> names;
    for (const Daemon& daemon : daemons) {
        names.push_back(daemon.name);
        EXPECT_EQ("localhost", daemon.host);
        // The exact ports are not known beforehand; the test relies only on their lying above the
        // broker's.
        EXPECT_GT(daemon.port, devices.BrokerPort());
    }
    EXPECT_EQ((std::vector<std::string>{"Third", "Second", "First"}), names);
}
