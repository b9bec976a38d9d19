// The test's programs started inside the network lab's namespaces.

#include "NetworkNamespaces.h"

namespace qorvrtest {

bool NetworkNamespaces::Start(int machine, ChildProcess& process, const std::string& program,
                              const std::vector<std::string>& arguments, const ChildProcess::Environment& environment)
{
    std::vector<std::string> command = CommandIn(machine, ChildProcess::ProgramPath(program), arguments);
    return process.Start(command.front(), {command.begin() + 1, command.end()}, environment);
}

} // namespace qorvrtest
