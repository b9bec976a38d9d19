#pragma once

// The table the program tests use for the command lines a program answers at
// once (help, bad options).

#include "ProgramPath.h"

#include <chrono>
#include <string>
#include <vector>

namespace qorvrtest {

// The arguments, the exit status the program must end with, and a text
// expected on its standard output when that status is 0 (help), else on its
// standard error; the variables set for that run, if any.
struct CommandLineCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;
    SpawnEnvironment environment = {};
};

// Runs the program (a program of the build) once per case and checks each
// outcome; each run must end before the deadline.
void ExpectCommandLineOutcomes(const std::string& program, const std::vector<CommandLineCase>& cases,
                               std::chrono::milliseconds deadline = std::chrono::seconds(30));

} // namespace qorvrtest
