// Starting a program of the build with variables added to the test's environment.

#include "SpawnProgram.h"

#include "ChildEnvironment.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace qorvrtest {

using qorvrprogram::EnvironmentWith;
using qorvrprogram::PointersOf;

namespace {

// Starts child processes with a known signal state and reaps them exactly once. SpawnProgram
// builds the arguments, environment and attributes for posix_spawn and gives back a pid; ReapChild
// and KillAndReap then work on that pid and a status that the caller keeps. A status of -1 means
// "not reaped yet", so callers must start with it and pass the same variable each time.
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

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnEnvironment& extraEnvironment, const posix_spawn_file_actions_t& actions,
                   short extraFlags)
{
    std::string path = ProgramPathOf(program);
    // The path is also the child's argv[0]. These texts must outlive the posix_spawn call, which
    // reads them through the pointers.
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = EnvironmentWith(extraEnvironment);
    std::vector<char*> argv = PointersOf(argumentTexts);
    std::vector<char*> envp = PointersOf(environmentTexts);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    PrepareSignals(attributes, extraFlags);
    pid_t pid = -1;
    int result = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number instead of setting errno; 0 is success.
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
    // With WNOHANG a child still running gives 0, so status stays -1 and the result is false.
    if (result == pid) {
        status = waited;
        return true;
    }
    return result < 0; // not our child any more: nothing left to wait for
}

void KillAndReap(pid_t pid, int& status)
{
    // No signal goes to a child already reaped: its pid may belong to another process by then.
    if (pid > 0 && !ReapChild(pid, status, WNOHANG)) {
        ::kill(pid, SIGKILL);
        ReapChild(pid, status, 0);
    }
}

} // namespace qorvrtest
