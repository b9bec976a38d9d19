#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qorvrprogram {

// What exec takes for a child that one program of the build starts on Linux
// (qorvr-bench's children and the tests' spawned programs; Windows has
// ProgramLaunch.h for it).

// This process's environment with the extra variables in place of those of
// the same name, one "name=value" text each.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& extra);

// The texts as the null-ended array of pointers that exec takes; they point
// into texts, which must outlive them.
std::vector<char*> PointersOf(std::vector<std::string>& texts);

} // namespace qorvrprogram
