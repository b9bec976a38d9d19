#pragma once

#include "ProgramPath.h"

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace qorvrtest {

// Starts the program with the arguments and the test's environment plus the
// extra variables. The file actions set up the child's standard streams;
// extraFlags are added to the spawn flags (e.g. POSIX_SPAWN_SETSID). The child
// starts with no blocked signal and the default action for the signals a test
// (or its framework) may have blocked or ignored. Gives the child's pid, or -1
// when it could not be started.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnEnvironment& extraEnvironment, const posix_spawn_file_actions_t& actions,
                   short extraFlags = 0);

// Reaps the child with the waitpid options unless its status is known
// already (status != -1); keeps the wait status in status. True once nothing
// is left to wait for: it exited, or it is no child of ours (any more).
bool ReapChild(pid_t pid, int& status, int options);

// SIGKILL and reap a child that has not been reaped yet.
void KillAndReap(pid_t pid, int& status);

} // namespace qorvrtest
