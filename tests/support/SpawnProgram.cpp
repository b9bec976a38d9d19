// Starting a program of the build with variables added to the test's environment.

#include "SpawnProgram.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace qorvrtest {

namespace {

std::vector<std::string> MergedEnvironment(const SpawnEnvironment& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extraName, value] : extra)
            replaced = replaced || extraName == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void PrepareSignals(posix_spawnattr_t& attributes, short extraFlags)
{
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD})
        sigaddset(&defaults, signalNumber);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

} // namespace

std::string ProgramPathOf(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    return std::string(QORVR_BIN_DIR) + "/" + program;
}

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnEnvironment& extraEnvironment, const posix_spawn_file_actions_t& actions,
                   short extraFlags)
{
    std::string path = ProgramPathOf(program);
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = MergedEnvironment(extraEnvironment);
    std::vector<char*> argv = PointersOf(argumentTexts);
    std::vector<char*> envp = PointersOf(environmentTexts);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    PrepareSignals(attributes, extraFlags);
    pid_t pid = -1;
    int result = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return result == 0 ? pid : -1;
}

bool ReapChild(pid_t pid, int& status, int options)
{
    if (pid <= 0 || status != -1)
        return true;
    int waited = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &waited, options);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
        status = waited;
        return true;
    }
    return result < 0; // not our child any more: nothing left to wait for
}

void KillAndReap(pid_t pid, int& status)
{
    if (pid > 0 && !ReapChild(pid, status, WNOHANG)) {
        ::kill(pid, SIGKILL);
        ReapChild(pid, status, 0);
    }
}

} // namespace qorvrtest
