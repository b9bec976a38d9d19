/*
 * Runs qorvr-simdaemon as a child process and checks it over real sockets, with the test process
 * playing the host. In the streaming tests a broker child starts first, daemons declare themselves
 * to it, and the port it lists is where ScriptedHost connects. ScriptedHost must enumerate before
 * it streams: the references it hands out there are what later tell it how long a record is. The
 * remaining tests need no broker and judge the program by its exit status and its output.
 */
#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "SimDaemonPeers.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <csignal>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;
using namespace simdaemontest;

namespace {

// How many values of each type one record of this kind carries. NextRecord reads exactly that
// many, so these counts are the stream's framing.
struct Kind {
    std::string name;
    int integers = 0;
    int booleans = 0;
    int doubles = 0;
};

// Booleans stay integers as read, so a test can see a value other than 0 or 1 instead of having it
// turned into true.
struct Record {
    int reference = 0;
    std::vector<int> integers;
    std::vector<int> booleans;
    std::vector<double> doubles;
};

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes one character past the start of the last match, so overlapping matches
    // count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The host's side of a daemon: kind enumeration and streams, with the
// connection's own reference counter.
class ScriptedHost {
public:
    ScriptedHost(std::string host, int port) : _host(std::move(host)), _port(port) {}

    // The kinds in the order listed; each gets the next reference.
    std::vector<Kind> Enumerate()
    {
        std::vector<Kind> listed;
        RawPeer daemon;
        // The chain stops at the first step that fails and the list comes back empty, which
        // callers notice by its size.
        if (!daemon.Connect(_port, _host.c_str()) || !daemon.SendString("ORVIX") || !daemon.SendString("EVENT_ENUM") ||
            daemon.ReadString() != std::optional<std::string>("EVENT"))
            return listed;
        for (;;) {
            std::optional<std::string> name = daemon.ReadString();
            // A lost connection ends the loop just as the closing word does, so a cut enumeration
            // shows up as too few kinds, not as an error.
            if (!name || *name == "END_EVENT")
                return listed;
            // Braces evaluate their initializers from left to right, so the three reads take
            // integers, booleans and doubles in wire order. A failed read gives -1, for which the
            // loops in NextRecord run zero times.
            Kind kind{*name, daemon.ReadInt().value_or(-1), daemon.ReadInt().value_or(-1),
                      daemon.ReadInt().value_or(-1)};
            // The number sent to the daemon is also the key kept here: the first kind gets 1, the
            // second 2. The counter is not reset, so a second enumeration on the same host goes on
            // from there.
            daemon.SendInt(++_lastReference);
            _kinds[_lastReference] = kind;
            listed.push_back(kind);
        }
    }

    bool StartStream()
    {
        return _stream.Connect(_port, _host.c_str()) && _stream.SendString("ORVIX") && _stream.SendString("START");
    }
    // The next record, or nothing when the daemon ended the stream (the end
    // marker, answered "STOP" as the host does, then closed) or broke it.
    std::optional<Record> NextRecord()
    {
        // A failed read returns without touching the end marker count, so a broken stream can be
        // told from one that was ended.
        std::optional<int> reference = _stream.ReadInt();
        if (!reference)
            return std::nullopt;
        auto kind = _kinds.find(*reference);
        if (kind == _kinds.end()) {
            // Any unknown reference ends the stream, but -1 alone is counted. A test that expects
            // one end marker therefore fails if the stream stopped on a stray number.
            _endMarkers += *reference == -1;
            EndStream();
            return std::nullopt;
        }
        Record record{*reference, {}, {}, {}};
        // The record itself carries no lengths. Reading one value too few would make the next call
        // take the leftover for a reference.
        for (int i = 0; i < kind->second.integers; ++i)
            record.integers.push_back(_stream.ReadInt().value_or(-1));
        for (int i = 0; i < kind->second.booleans; ++i)
            record.booleans.push_back(_stream.ReadInt().value_or(-1));
        // NAN stands for a value that did not arrive; it compares false with everything, so the
        // numeric checks on it fail.
        for (int i = 0; i < kind->second.doubles; ++i)
            record.doubles.push_back(_stream.ReadDouble().value_or(NAN));
        return record;
    }
    void Answer(const char* word) { _stream.SendString(word); }
    void EndStream()
    {
        _stream.SendString("STOP");
        _stream.Close();
    }
    // Indexing the map would insert an empty kind for an unknown reference, so pass one that came
    // from NextRecord, which has already looked it up.
    const Kind& KindOf(int reference) { return _kinds[reference]; }
    int EndMarkers() const { return _endMarkers; }

private:
    std::string _host;
    int _port;
    int _lastReference = 0;
    std::map<int, Kind> _kinds;
    RawPeer _stream;
    int _endMarkers = 0;
};

} // namespace

TEST(QorvrSimDaemon, HostEnumeratesAndStreamsTwoDaemons)
{
    ChildProcess broker;
    int brokerPort = StartBroker(broker);
    ASSERT_GT(brokerPort, 0) << broker.Stderr();
    ChildProcess first, second;
    ASSERT_TRUE(StartDaemon(first, brokerPort, "SimA", {"--rate", "0"})) << first.Stderr();
    // The mixed case and the changed order are deliberate: the kinds must be recognized in any
    // case and come out as "Counter", "Tracker", in the order given.
    ASSERT_TRUE(StartDaemon(second, brokerPort, "SimB", {"--rate", "0", "--kinds", "Counter,TRACKER"}))
        << second.Stderr();

    std::optional<std::vector<Listed>> listed = EnumerateBroker(brokerPort);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "SimB") << "newest declaration first";
    EXPECT_EQ((*listed)[1].host, "localhost");

    struct Expected {
        const char* name;
        std::vector<std::string> kinds;
    };
    for (const Expected& expected : {Expected{"SimA", {"Tracker", "Buttons", "Counter"}},
                                     Expected{"SimB", {"Counter", "Tracker"}}}) {
        SCOPED_TRACE(expected.name);
        const Listed* daemon = Find(*listed, expected.name);
        ASSERT_NE(daemon, nullptr);
        ScriptedHost host(daemon->host, daemon->port);
        std::vector<Kind> kinds = host.Enumerate();
        // Must stop the test on a mismatch, since the loop below and the modulo in the stream loop
        // index by these sizes.
        ASSERT_EQ(kinds.size(), expected.kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i)
            EXPECT_EQ(kinds[i].name, expected.kinds[i]);

        ASSERT_TRUE(host.StartStream());
        int counters = 0;
        size_t records = 0;
        // Counts Counter records, not all records. SimA sends Counter third of three, so the loop
        // ends at record 3000; SimB sends it first of two, so it ends at record 1999.
        while (counters < 1000) {
            std::optional<Record> record = host.NextRecord();
            ASSERT_TRUE(record.has_value()) << "stream broken after " << records << " records";
            const Kind& kind = host.KindOf(record->reference);
            // The records cycle through the kinds in their declared order.
            ASSERT_EQ(kind.name, expected.kinds[records % kinds.size()]);
            ++records;
            if (kind.name == "Counter") {
                // The expected value grows by one per Counter record, starting at 1, so a lost,
                // repeated or reordered record fails here.
                ASSERT_EQ(record->integers, std::vector<int>{++counters});
            } else if (kind.name == "Tracker") {
                const std::vector<double>& v = record->doubles;
                ASSERT_EQ(v.size(), 7u);
                // The first and third values lie on a circle of radius 1 with the second fixed at
                // 0, and the last four have unit length, as a rotation quaternion does.
                EXPECT_NEAR(v[0] * v[0] + v[2] * v[2], 1.0, 1e-9);
                EXPECT_EQ(v[1], 0.0);
                EXPECT_NEAR(v[3] * v[3] + v[4] * v[4] + v[5] * v[5] + v[6] * v[6], 1.0, 1e-9);
            } else {
                ASSERT_EQ(record->booleans.size(), 2u);
                for (int pressed : record->booleans)
                    EXPECT_TRUE(pressed == 0 || pressed == 1);
            }
            // NextRecord leaves the reply to its caller, so a record must be answered here before
            // the next one is read.
            host.Answer("OK");
        }
        host.EndStream();
    }
}

TEST(QorvrSimDaemon, SignalsEndTheStreamAndUndeclare)
{
    struct Case {
        const char* what;
        int signalNumber;
        std::vector<std::string> options;
        bool streaming;
    };
    const Case cases[] = {
        {"threaded, SIGTERM in a stream", SIGTERM, {"--rate", "500"}, true},
        {"exec, SIGTERM in a stream", SIGTERM, {"--rate", "500", "--exec"}, true},
        {"threaded, SIGINT while idle", SIGINT, {}, false},
        {"exec, SIGINT while idle", SIGINT, {"--exec"}, false},
    };
    ChildProcess broker;
    int brokerPort = StartBroker(broker);
    ASSERT_GT(brokerPort, 0) << broker.Stderr();
    // The broker outlives all the cases and its trace accumulates, so the expected number of
    // undeclarations grows with them: 1 after the first case, 4 after the last.
    int undeclarations = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess daemon;
        ASSERT_TRUE(StartDaemon(daemon, brokerPort, "Leaving", c.options)) << daemon.Stderr();
        std::optional<std::vector<Listed>> listed = EnumerateBroker(brokerPort);
        ASSERT_TRUE(listed && Find(*listed, "Leaving"));
        ScriptedHost host("localhost", Find(*listed, "Leaving")->port);
        ASSERT_EQ(host.Enumerate().size(), 3u);

        if (c.streaming) {
            ASSERT_TRUE(host.StartStream());
            // Ten answered records show that the stream is really running before the signal
            // arrives.
            for (int i = 0; i < 10; ++i) {
                ASSERT_TRUE(host.NextRecord().has_value());
                host.Answer("OK");
            }
            ASSERT_TRUE(daemon.Signal(c.signalNumber));
            int records = 0;
            // Records may still come after the signal and are answered as usual. The limit keeps a
            // daemon that ignores the signal from holding the test forever; at 500 records per
            // second it is about 20 seconds' worth.
            while (host.NextRecord()) {
                host.Answer("OK");
                ASSERT_LT(++records, 10000) << "the stream did not end";
            }
            // The loop above also ends when the connection breaks, which would leave this count at
            // 0.
            EXPECT_EQ(host.EndMarkers(), 1);
        } else {
            ASSERT_TRUE(daemon.Signal(c.signalNumber));
        }
        ASSERT_TRUE(daemon.WaitForExit());
        // Status 0 shows that the daemon handled the signal and left by itself.
        EXPECT_EQ(daemon.ExitCode(), 0) << daemon.Stderr();
        // Undeclared, not merely gone: the broker traced the undeclaration.
        ++undeclarations;
        // The broker is another process, so its trace may appear a little after the daemon has
        // exited; hence the wait.
        EXPECT_TRUE(qorvrtest::WaitUntil([&] { return Occurrences(broker.Stderr(), "Daemon undeclaration") == undeclarations; }));
        listed = EnumerateBroker(brokerPort);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(Find(*listed, "Leaving"), nullptr);
    }
}

// A crowd of idle connections at a daemon's port may make a probe time out;
// that drops nothing: the daemon stays listed while they last and after.
TEST(QorvrSimDaemon, PendingConnectionsAtADaemonDoNotGetItDropped)
{
    ChildProcess broker;
    int brokerPort = StartBroker(broker);
    ASSERT_GT(brokerPort, 0) << broker.Stderr();
    ChildProcess held;
    ASSERT_TRUE(StartDaemon(held, brokerPort, "Held")) << held.Stderr();
    std::optional<std::vector<Listed>> listed = EnumerateBroker(brokerPort);
    ASSERT_TRUE(listed && Find(*listed, "Held"));
    const int daemonPort = Find(*listed, "Held")->port;
    {
        // Connects that do not wait: past the daemon's queue they stay pending.
        std::vector<RawPeer> crowd;
        for (int i = 0; i < 24; ++i) {
            // The vector keeps the connections for the whole inner block, so both enumerations
            // below run against the crowd and the one after the block runs without it.
            crowd.push_back(qorvrtest::ConnectWithoutWaiting(daemonPort));
        }
        for (int i = 0; i < 2; ++i) {
            listed = EnumerateBroker(brokerPort);
            ASSERT_TRUE(listed.has_value());
            EXPECT_NE(Find(*listed, "Held"), nullptr);
        }
    }
    listed = EnumerateBroker(brokerPort);
    ASSERT_TRUE(listed.has_value());
    EXPECT_NE(Find(*listed, "Held"), nullptr);
    EXPECT_EQ(broker.Stderr().find("Daemon dropped"), std::string::npos) << broker.Stderr();
}

TEST(QorvrSimDaemon, WithoutABrokerItSaysSoAndFails)
{
    // The listener lives just for the inner block while its port number outlives it, which gives
    // the daemon a port where nobody listens any more.
    int closedPort = 0;
    {
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    for (std::vector<std::string> options : {std::vector<std::string>{}, std::vector<std::string>{"--exec"}}) {
        // Has to come before the insert below, after which the options are no longer empty in
        // either case.
        SCOPED_TRACE(options.empty() ? "threaded" : "exec");
        ChildProcess daemon;
        options.insert(options.end(), {"--port", std::to_string(closedPort), "--host", "localhost"});
        ASSERT_TRUE(daemon.Start("qorvr-simdaemon", options));
        ASSERT_TRUE(daemon.WaitForExit());
        // A failure at run time gives 1, while a command line or environment that is refused gives
        // 2, as the last test checks.
        EXPECT_EQ(daemon.ExitCode(), 1);
        EXPECT_NE(daemon.Stderr().find("Configuration of the broker socket failed !"), std::string::npos);
        EXPECT_NE(daemon.Stderr().find("could not serve"), std::string::npos) << daemon.Stderr();
    }
}

TEST(QorvrSimDaemon, ExecDebugRunPrintsAHundredRecords)
{
    ChildProcess daemon;
    ASSERT_TRUE(daemon.Start("qorvr-simdaemon", {"--exec", "--kinds", "counter"}, {{"Dump_Exec_Daemon", "1"}}));
    ASSERT_TRUE(daemon.WaitForExit());
    EXPECT_EQ(daemon.ExitCode(), 0);
    // A Windows program's text output ends its lines with "\r\n".
    std::string lines = daemon.Stdout();
    std::erase(lines, '\r');
    // The line end belongs to the searched text; without it "Counter 1" would also match "Counter
    // 10" and "Counter 100".
    EXPECT_NE(lines.find("Counter 1\n"), std::string::npos);
    EXPECT_NE(lines.find("Counter 100\n"), std::string::npos);
    EXPECT_EQ(lines.find("Counter 101\n"), std::string::npos);
    EXPECT_EQ(daemon.Stderr(), "") << "no connection was tried";
}

TEST(QorvrSimDaemon, HelpAndBadOptions)
{
    // A row gives the arguments, the exit status, a piece of the expected output and, in some,
    // environment variables. The 64-character names sit one past the limit of 63, and "7x" must be
    // refused whole, not read as 7.
    qorvrtest::ExpectCommandLineOutcomes("qorvr-simdaemon", {
        {{"--help"}, 0, "--port N"},
        {{"-h"}, 0, "0 is refused"},
        {{"--version"}, 0, "qorvr-simdaemon 0."},
        {{"--port", "0"}, 2, "qorvr-simdaemon: option '--port' takes a port number from 1 to 65535, not '0'"},
        {{"--port", "70000"}, 2, "option '--port' takes a port number from 1 to 65535, not '70000' (see --help)"},
        {{"--port"}, 2, "qorvr-simdaemon: option '--port' needs a value (see --help)"},
        {{"--rate", "-1"}, 2, "option '--rate' takes a number of records per second, 0 or more, not '-1'"},
        {{"--rate", "fast"}, 2, "not 'fast'"},
        {{"--kinds", "tracker,joystick"}, 2, "option '--kinds' takes tracker, buttons or counter, not 'joystick'"},
        {{"--kinds", "counter,COUNTER"}, 2, "option '--kinds' names the kind 'COUNTER' twice"},
        {{"--kinds", ""}, 2, "option '--kinds' takes a comma-separated list"},
        {{"--name", std::string(64, 'n')}, 2, "option '--name' takes 1 to 63 characters"},
        {{"--loud"}, 2, "qorvr-simdaemon: unknown option '--loud' (see --help)"},
        {{"extra"}, 2, "qorvr-simdaemon: unexpected argument 'extra' (see --help)"},
        {{}, 2, "qorvr-simdaemon: QORDeviceBroker=7x is not a port", {{"QORDeviceBroker", "7x"}}},
        {{"--quiet"}, 2, "qorvr-simdaemon: QORVRIOTimeout=soon is not", {{"QORVRIOTimeout", "soon"}}},
        {{"--broker", "[::1]:x"}, 2, "--broker takes HOST or HOST:PORT"},
        {{"--broker", "127.0.0.1", "--host", "127.0.0.1"}, 2, "give --host or --broker, not both"},
        {{"--broker", "127.0.0.1:7700", "--port", "7700"}, 2, "--broker gives the port already"},
        {{"--help"}, 0, "--advertise HOST"},
        {{"--advertise", "a b"}, 2, "option '--advertise' takes an address or a host name of 1 to 63 characters"},
        {{"--advertise", std::string(64, 'h')}, 2, "option '--advertise' takes an address or a host name"},
    });
}
