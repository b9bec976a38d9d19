#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace qorvrprogram {

// How one program of the build starts and stops another on Windows
// (CreateProcess, the stop event of tools/common/StopSignals): for
// qorvr-bench's children and the tests' ChildProcess
// (ProgramLaunchWindows.cpp; Linux has exec and kill for it). Windows only.

// The command line that runs the program with the arguments, each quoted as
// the C runtime's parser reads it back.
std::string CommandLineOf(const std::string& program, const std::vector<std::string>& arguments);

// This process's environment with the extra variables in place of those of
// the same name (compared without case, as Windows does), as the block that
// CreateProcess takes.
std::string EnvironmentBlockWith(const std::vector<std::pair<std::string, std::string>>& extra);

// Starts the program with exactly its three standard handles inherited (one
// may serve twice), so that a program another thread starts meanwhile holds
// none of them, with CreateProcess's flags beside EXTENDED_STARTUPINFO_PRESENT.
// CreateProcess's answer; GetLastError says why it failed.
bool CreateProcessWithHandles(const std::string& path, std::string commandLine, std::string environment, HANDLE input,
                              HANDLE output, HANDLE error, DWORD flags, PROCESS_INFORMATION* process);

// Whether the program with that process id has its stop event
// ("Local\qorvr-stop-<pid>") yet, and setting it, which asks the program to
// stop as SIGTERM does on Linux. False when it has none (or it is gone).
bool HasStopEvent(unsigned long processId);
bool SetStopEvent(unsigned long processId);

} // namespace qorvrprogram
