// The command lines a program answers at once (help, bad options), as a table for its tests.

#include "CommandLineCases.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace qorvrtest {

// A failed start or a missed deadline returns from here and skips the remaining cases, while a
// wrong exit code or text is only recorded and the next case still runs.
void ExpectCommandLineOutcomes(const std::string& program, const std::vector<CommandLineCase>& cases,
                               std::chrono::milliseconds deadline)
{
    for (const CommandLineCase& c : cases) {
        std::string commandLine;
        for (const auto& [name, value] : c.environment)
            commandLine += name + "=" + value + " ";
        commandLine += program;
        for (const std::string& argument : c.arguments)
            commandLine += " " + argument;
        // Names the case in each failure message, with its variables in front, as in "NAME=1
        // program --help".
        SCOPED_TRACE(commandLine);
        ChildProcess child;
        ASSERT_TRUE(child.Start(program, c.arguments, c.environment));
        ASSERT_TRUE(child.WaitForExit(deadline));
        EXPECT_EQ(child.ExitCode(), c.exitCode);
        const std::string output = c.exitCode == 0 ? child.Stdout() : child.Stderr();
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

} // namespace qorvrtest
