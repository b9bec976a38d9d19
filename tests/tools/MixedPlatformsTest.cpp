// The Windows programs (run under Wine) with the Linux ones through a Linux
// broker: a Windows daemon streams to a Linux host and a Linux daemon to a
// Windows host, and the host sees the same events as between two Linux
// programs. The Windows build is found through QORVR_WINDOWS_BIN_DIR (the
// CMake option of that name, or the environment); without it the tests skip.

#include "ChildProcess.h"
#include "JsonValue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;

namespace {

constexpr int kEvents = 60;
// Wine's first start in a fresh prefix makes the prefix: give it time.
constexpr std::chrono::seconds kWineDeadline{180};

struct WindowsBuild {
    std::string binDir;
    std::string wine;
    std::string why; // empty when both were found
};

WindowsBuild FindWindowsBuild()
{
    WindowsBuild build;
    const char* dir = std::getenv("QORVR_WINDOWS_BIN_DIR");
    build.binDir = dir && *dir ? dir : QORVR_WINDOWS_BIN_DIR;
    const char* wine = std::getenv("QORVR_WINE");
    build.wine = wine && *wine ? wine : "/usr/lib/wine/wine64";
    if (build.binDir.empty())
        build.why = "no Windows build: configure with -DQORVR_WINDOWS_BIN_DIR=<windows build>/bin or set "
                    "QORVR_WINDOWS_BIN_DIR (scripts/test --windows does)";
    else if (!std::filesystem::exists(build.binDir + "/qorvr-simdaemon.exe"))
        build.why = "no qorvr-simdaemon.exe in " + build.binDir + " (build the Windows tree first)";
    else if (!std::filesystem::exists(build.wine))
        build.why = "no Wine loader at " + build.wine + " (scripts/install-deps --windows, or set QORVR_WINE)";
    return build;
}

// A program of either build: Linux ones directly, Windows ones under Wine
// with their Wine prefix and no debug lines on standard error.
struct Program {
    std::string path;
    std::vector<std::string> prefix;
    ChildProcess::Environment environment;
};

Program LinuxProgram(const std::string& name)
{
    return {name, {}, {}};
}

Program WindowsProgram(const WindowsBuild& build, const std::string& name)
{
    ChildProcess::Environment environment{{"WINEDEBUG", "-all"}};
    if (!std::getenv("WINEPREFIX"))
        environment.push_back({"WINEPREFIX", build.binDir + "/../wine-prefix"});
    return {build.wine, {build.binDir + "/" + name + ".exe"}, environment};
}

bool Start(ChildProcess& child, const Program& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = program.prefix;
    all.insert(all.end(), arguments.begin(), arguments.end());
    return child.Start(program.path, all, program.environment);
}

// What the host saw, without what differs from run to run (times,
// identifiers, references): per kind, its events' values in order.
using SeenEvents = std::map<std::string, std::vector<std::string>>;

SeenEvents ValuesByKind(const std::string& jsonLines)
{
    SeenEvents seen;
    std::istringstream lines(jsonLines);
    for (std::string line; std::getline(lines, line);) {
        std::optional<JsonValue> event = qorvrtest::ParseJson(line);
        if (!event || !event->IsObject())
            continue;
        std::ostringstream values;
        for (const char* array : {"ints", "bools", "doubles"}) {
            values << array << ":";
            for (const JsonValue& item : event->Find(array)->items)
                values << item.number << ",";
        }
        seen[event->Find("device")->text + "/" + event->Find("kind")->text].push_back(values.str());
    }
    return seen;
}

// A Linux broker, the daemon and then the host: the host's events.
SeenEvents Stream(const Program& daemonProgram, const Program& hostProgram, const std::string& name, ChildProcess& host)
{
    ChildProcess broker;
    EXPECT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
    const int port = broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
    EXPECT_GT(port, 0) << broker.Stderr();
    if (port <= 0)
        return {};

    ChildProcess daemon;
    EXPECT_TRUE(Start(daemon, daemonProgram, {"--port", std::to_string(port), "--name", name, "--kinds", "counter",
                                              "--rate", "200"}));
    EXPECT_TRUE(daemon.WaitForStderrLine("Daemon declared to the broker.", kWineDeadline))
        << daemon.Stderr() << broker.Stderr();

    EXPECT_TRUE(Start(host, hostProgram,
                      {"--port", std::to_string(port), "watch", "--json", "--count", std::to_string(kEvents),
                       name + "/Counter"}));
    EXPECT_TRUE(host.WaitForExit(kWineDeadline)) << host.Stderr();
    EXPECT_EQ(0, host.ExitCode()) << host.Stderr() << daemon.Stderr() << broker.Stderr();
    return ValuesByKind(host.Stdout());
}

class MixedPlatforms : public ::testing::Test {
protected:
    void SetUp() override
    {
        _build = FindWindowsBuild();
        if (!_build.why.empty())
            GTEST_SKIP() << _build.why;
        ChildProcess reference;
        _expected = Stream(LinuxProgram("qorvr-simdaemon"), LinuxProgram("qorvr-monitor"), "Sim", reference);
        ASSERT_EQ(1u, _expected.size()) << reference.Stdout();
        ASSERT_EQ(static_cast<size_t>(kEvents), _expected.begin()->second.size()) << reference.Stdout();
    }

    WindowsBuild _build;
    SeenEvents _expected;
};

} // namespace

TEST_F(MixedPlatforms, AWindowsDaemonStreamsToALinuxHostTheEventsOfTwoLinuxPrograms)
{
    ChildProcess host;
    SeenEvents seen = Stream(WindowsProgram(_build, "qorvr-simdaemon"), LinuxProgram("qorvr-monitor"), "Sim", host);
    EXPECT_EQ(_expected, seen) << host.Stdout() << host.Stderr();
}

TEST_F(MixedPlatforms, ALinuxDaemonStreamsToAWindowsHostTheEventsOfTwoLinuxPrograms)
{
    ChildProcess host;
    SeenEvents seen = Stream(LinuxProgram("qorvr-simdaemon"), WindowsProgram(_build, "qorvr-monitor"), "Sim", host);
    EXPECT_EQ(_expected, seen) << host.Stdout() << host.Stderr();
}
