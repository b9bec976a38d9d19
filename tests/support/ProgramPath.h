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

} // namespace qorvrtest
