#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qorvrtest {

// Variables added to the test's environment for a child (replacing ones of
// the same name).
using SpawnEnvironment = std::vector<std::pair<std::string, std::string>>;

// The path of a program of the build (in QORVR_BIN_DIR, with the platform's
// suffix for programs), or the program itself when it is a path (contains a
// slash).
std::string ProgramPathOf(const std::string& program);

// The path of the program this process runs, to start it again as a child;
// empty when the system does not say (ProgramPathLinux.cpp,
// ProgramPathWindows.cpp).
std::string OwnProgramPath();

} // namespace qorvrtest
