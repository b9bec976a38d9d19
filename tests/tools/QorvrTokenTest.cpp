// The authenticated mode with real programs: who holds the token gets
// through, who does not is refused at the broker and at a daemon.
#include "ChildProcess.h"
#include "CommandLineCases.h"
#include "ScratchFolder.h"
#include "TokenFile.h"
#include "WireTokens.h"
#include "XdfReader.h"

#include "QORBrokerPort.h"
#include "QORSharedToken.h"
#include "QORSockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::RawPeer;
using qorvrtest::ScratchFolder;
using qorvrtest::TokenFile;

namespace {

const char* const kBrokerStarted = "Starting broker. Port number= ";
const char* const kDeclared = "Daemon declared to the broker.";
const char* const kToken = "a-token-of-the-test-2f9c41d07e";
const char* const kRefusedAtBroker = "Client refused: it did not prove it holds the token";

// A token file of the test's own, private to its owner as it must be
// unless the mode says otherwise.
struct TestTokenFile : TokenFile {
    explicit TestTokenFile(const std::string& token, int mode = 0600) : TokenFile(token + "\n", mode) {}
};

// Programs not built on this platform are passed over.
bool IsBuilt(const std::string& program)
{
    return std::filesystem::exists(ChildProcess::ProgramPath(program));
}

// The daemon's port as the broker lists it, asked with the token (in this
// process); -1 when it is not listed.
int ListedPort(int brokerPort, const std::string& name)
{
    QORSockets broker(-1, nullptr);
    broker.SetProtocol(1);
    if (QORSharedToken::ConnectAndProve(broker, QORPortBits(brokerPort), "localhost") != 0)
        return -1;
    broker << "ORVIX";
    char word[64] = "";
    broker >> word;
    int found = -1;
    while (!broker.HasFailed() && std::string(word) != "END_BROKER_ENUMERATION") {
        char listed[64] = "";
        char host[80] = "";
        int port = 0;
        broker >> listed >> host >> port;
        if (name == listed)
            found = port;
        broker >> word;
    }
    broker.Close();
    return found;
}

class TokenRoad : public ::testing::Test {
protected:
    // A broker and a daemon "Sealed" of the test's own, both with the token.
    void SetUp() override
    {
        ASSERT_FALSE(_folder.Path().empty());
        _brokerPort = StartBroker();
        ASSERT_GT(_brokerPort, 0) << _broker.Stderr();
        ASSERT_TRUE(StartDaemon(_daemon, _brokerPort, "Sealed")) << _daemon.Stderr();
    }

    ChildProcess::Environment WithToken() const { return {{"QORVRTokenFile", _tokenFile.path}}; }

    // A broker of the test's own, with the token; its port.
    int StartBroker()
    {
        if (!_broker.Start("qorvr-broker", {"--port", "0"}, WithToken()))
            return -1;
        return _broker.WaitForStderrNumberAfter(kBrokerStarted);
    }

    bool StartDaemon(ChildProcess& daemon, int brokerPort, const std::string& name)
    {
        return daemon.Start("qorvr-simdaemon",
                            {"--port", std::to_string(brokerPort), "--name", name, "--host", "localhost"},
                            WithToken()) &&
               daemon.WaitForStderrLine(kDeclared).has_value();
    }

    // qorvr-monitor with these arguments and environment; its exit status.
    int RunMonitor(ChildProcess& monitor, int brokerPort, std::vector<std::string> arguments,
                   const ChildProcess::Environment& environment)
    {
        arguments.insert(arguments.begin(), {"--port", std::to_string(brokerPort)});
        if (!monitor.Start("qorvr-monitor", arguments, environment) ||
            !monitor.WaitForExit(std::chrono::seconds(60)))
            return -1;
        return monitor.ExitCode();
    }

    // The port the broker lists for "Sealed", asked by this process holding
    // the token from now on.
    int SealedPortAskedWithTheToken()
    {
        QORSharedToken::UseToken(kToken);
        return ListedPort(_brokerPort, "Sealed");
    }

    ScratchFolder _folder;
    TestTokenFile _tokenFile{kToken};
    ChildProcess _broker;
    int _brokerPort = -1;
    ChildProcess _daemon;
};

// The first answer a classic peer gets for its first request.
std::optional<std::string> ClassicAnswer(int port, const std::vector<std::string>& request)
{
    RawPeer peer;
    if (!peer.Connect(port))
        return std::nullopt;
    for (const std::string& token : request)
        peer.SendString(token);
    return peer.ReadString();
}

TEST_F(TokenRoad, PeersHoldingTheTokenWalkTheWholeRoad)
{
    ChildProcess monitor;
    EXPECT_EQ(0, RunMonitor(monitor, _brokerPort, {"watch", "--count", "3", "Sealed/Counter"}, WithToken()))
        << monitor.Stderr();
    const std::string lines = monitor.Stdout();
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), '\n')) << lines;
    // The secret never shows.
    for (const std::string& output : {monitor.Stdout(), monitor.Stderr(), _daemon.Stderr(), _broker.Stderr()})
        EXPECT_EQ(std::string::npos, output.find(kToken));
}

TEST_F(TokenRoad, ThePeersWithoutItAreRefusedAtTheBroker)
{
    const int daemonPort = SealedPortAskedWithTheToken();
    ASSERT_GT(daemonPort, 0);

    // A peer that stops halfway through its proof holds nobody else.
    RawPeer stalled;
    ASSERT_TRUE(stalled.Connect(_brokerPort));
    stalled.SendString("AUTH");
    stalled.SendString("0123456789abcdef0123456789abcdef");
    EXPECT_EQ("AUTH", stalled.ReadString().value_or(""));

    // Classic peers: list, declare, undeclare, each answered ERROR.
    const std::vector<std::vector<std::string>> requests = {
        {"ORVIX"}, {"PING"}, {"UN_DAEMON", "Sealed"}, {"AUTH", "not-a-nonce"}};
    for (const auto& request : requests)
        EXPECT_EQ("ERROR", ClassicAnswer(_brokerPort, request).value_or("(none)")) << request[0];
    RawPeer declarer;
    ASSERT_TRUE(declarer.Connect(_brokerPort));
    declarer.Send(qorvrtest::WireString("DAEMON") + qorvrtest::WireString("Fake") +
                  qorvrtest::WireString("localhost") + qorvrtest::WireInt(daemonPort));
    EXPECT_EQ("ERROR", declarer.ReadString().value_or("(none)"));

    // Our own programs without the token, or with another one.
    const TestTokenFile other("another-token-of-the-test-77");
    const std::string& otherFile = other.path;
    // (A classic daemon refused keeps serving, unlisted, as it always did.)
    struct Stranger {
        std::string tokenFile;
        std::string daemonSays;
    };
    for (const Stranger& stranger : {Stranger{"", "Failed to declare the daemon to the broker."},
                                     Stranger{otherFile, "The server refused the token"}}) {
        const ChildProcess::Environment environment{{"QORVRTokenFile", stranger.tokenFile}};
        ChildProcess monitor;
        EXPECT_EQ(1, RunMonitor(monitor, _brokerPort, {"list"}, environment)) << monitor.Stderr();
        EXPECT_EQ(std::string::npos, monitor.Stdout().find("Sealed"));
        ChildProcess intruder;
        ASSERT_TRUE(intruder.Start("qorvr-simdaemon", {"--port", std::to_string(_brokerPort), "--name", "Intruder"},
                                   environment));
        EXPECT_TRUE(intruder.WaitForStderrLine(stranger.daemonSays).has_value()) << intruder.Stderr();
    }

    // Nothing was added or taken away; the refusals were traced.
    EXPECT_EQ(daemonPort, ListedPort(_brokerPort, "Sealed"));
    EXPECT_EQ(-1, ListedPort(_brokerPort, "Fake"));
    EXPECT_EQ(-1, ListedPort(_brokerPort, "Intruder"));
    EXPECT_TRUE(_broker.WaitForStderrLine(kRefusedAtBroker).has_value()) << _broker.Stderr();
}

TEST_F(TokenRoad, APeerWithoutItIsRefusedAtADaemon)
{
    const int daemonPort = SealedPortAskedWithTheToken();
    ASSERT_GT(daemonPort, 0);

    // No kinds, no values: the first word must be AUTH.
    EXPECT_EQ("ERROR", ClassicAnswer(daemonPort, {"ORVIX", "EVENT_ENUM"}).value_or("(none)"));
    EXPECT_EQ("ERROR", ClassicAnswer(daemonPort, {"ORVIX", "START"}).value_or("(none)"));
    // Our host without the token, or with another one, watches nothing.
    const TestTokenFile other("another-token-of-the-test-77");
    const std::string& otherFile = other.path;
    ChildProcess monitor;
    EXPECT_EQ(1, RunMonitor(monitor, _brokerPort, {"watch", "--count", "1", "Sealed/Counter"},
                            {{"QORVRTokenFile", otherFile}}));
    EXPECT_TRUE(monitor.Stdout().empty()) << monitor.Stdout();
    EXPECT_TRUE(_daemon.WaitForStderrLine("Peer refused: it did not prove it holds the token").has_value());
}

// A recording made with the token from a daemon that demands it, then
// served again with the token: the recorder and the replay prove it as the
// other programs do, and without it the recorder gets nothing.
TEST_F(TokenRoad, ARecorderAndAReplayHoldingTheTokenRecordAndServe)
{
    const std::string port = std::to_string(_brokerPort);
    const std::string recording = _folder.Path() + "/sealed.xdf";

    ChildProcess stranger;
    ASSERT_TRUE(stranger.Start("qorvr-record", {"--port", port, "-o", _folder.Path() + "/none.xdf", "Sealed/Counter"},
                               {{"QORVRTokenFile", ""}}));
    ASSERT_TRUE(stranger.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(1, stranger.ExitCode()) << stranger.Stderr();

    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start("qorvr-record", {"--port", port, "--token-file", _tokenFile.path, "-o", recording, "--count",
                                                "5", "Sealed/Counter"}));
    ASSERT_TRUE(recorder.WaitForExit(std::chrono::seconds(60)));
    ASSERT_EQ(0, recorder.ExitCode()) << recorder.Stderr();
    xdf::File file;
    xdf::ReadError error;
    ASSERT_TRUE(xdf::ReadXdfFile(recording, false, &file, &error)) << error.message;
    ASSERT_EQ(1u, file.streams.size());
    EXPECT_EQ("Sealed/Counter#1", file.streams[0].name);
    EXPECT_EQ(5u, file.streams[0].samples.size());

    ChildProcess replay;
    ASSERT_TRUE(replay.Start("qorvr-replay",
                             {recording, "--port", port, "--token-file", _tokenFile.path, "--name-prefix", "Again"}));
    ASSERT_TRUE(replay.WaitForStderrLine("the replay starts when a host starts a stream")) << replay.Stderr();
    ChildProcess monitor;
    EXPECT_EQ(0, RunMonitor(monitor, _brokerPort, {"watch", "--count", "5", "AgainSealed/Counter"}, WithToken()))
        << monitor.Stderr() << replay.Stderr();
    for (const std::string& output : {recorder.Stderr(), replay.Stderr()})
        EXPECT_EQ(std::string::npos, output.find(kToken));
}

TEST(TokenFile, AFileThatCannotBeUsedIsRefusedByEveryProgram)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const TestTokenFile sharedFile(kToken, 0644);
    const TestTokenFile shortFile("too-short");
    const std::string& shared = sharedFile.path;
    const std::string& shortToken = shortFile.path;
    const std::string missing = folder.Path() + "/missing";
    // What each program needs besides the token file to get as far as using it.
    const std::vector<std::pair<const char*, std::vector<std::string>>> programs = {
        {"qorvr-broker", {}},
        {"qorvr-simdaemon", {}},
        {"qorvr-monitor", {"list"}},
        {"qorvr-inputdaemon", {"--list"}},
        {"qorvr-record", {"-o", folder.Path() + "/never.xdf"}},
        {"qorvr-replay", {folder.Path() + "/never.xdf"}},
    };
    for (const auto& [program, command] : programs) {
        if (!IsBuilt(program))
            continue;
        auto with = [&](const std::string& file) {
            std::vector<std::string> arguments{"--token-file", file};
            arguments.insert(arguments.end(), command.begin(), command.end());
            return arguments;
        };
        qorvrtest::ExpectCommandLineOutcomes(
            program, {{with(shared), 2, shared + ": others may read or write it ("},
                      {with(shortToken), 2, shortToken + ": the token is shorter than 16 bytes"},
                      {with(missing), 2, "cannot open " + missing}});

        // The environment's file is checked the same way.
        ChildProcess child;
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.begin(), {"--port", "1"});
        ASSERT_TRUE(child.Start(program, arguments, {{"QORVRTokenFile", shared}}));
        ASSERT_TRUE(child.WaitForExit());
        EXPECT_EQ(2, child.ExitCode()) << program << ": " << child.Stderr();
        EXPECT_NE(std::string::npos, child.Stderr().find("QORVRTokenFile: cannot use " + shared)) << child.Stderr();
        EXPECT_EQ(std::string::npos, child.Stderr().find(kToken));
    }
    // The examples take the environment's file only.
    for (const char* program : {"qorvr-example-daemon", "qorvr-example-host"}) {
        if (!IsBuilt(program))
            continue;
        ChildProcess child;
        ASSERT_TRUE(child.Start(program, {}, {{"QORVRTokenFile", shortToken}}));
        ASSERT_TRUE(child.WaitForExit());
        EXPECT_EQ(2, child.ExitCode()) << program << ": " << child.Stderr();
        EXPECT_NE(std::string::npos, child.Stderr().find(shortToken + ": the token is shorter")) << child.Stderr();
    }
}

} // namespace
