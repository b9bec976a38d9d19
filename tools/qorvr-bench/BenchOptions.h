#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qorvrbench {

struct BenchOptions {
    bool quick = false;
    bool json = false;
    bool help = false;
    // Lets the library's trace lines through to standard error.
    bool trace = false;
    // The scenarios to run, in the order asked; all when empty.
    std::vector<std::string> scenarios;
    // --soak: the soak runs instead of the scenarios.
    bool soak = false;
    double soakMinutes = 30.0;
};

// Reads the command line; false with a message in error on a bad one.
bool ParseBenchOptions(int argc, char** argv, BenchOptions* options, std::string* error);

void PrintBenchHelp(FILE* out);

} // namespace qorvrbench
