// Where the programs of the build are.
#include "ProgramPath.h"

namespace qorvrtest {

std::string ProgramPathOf(const std::string& program)
{
    if (program.find_first_of("/\\") != std::string::npos)
        return program;
    return std::string(QORVR_BIN_DIR) + "/" + program + QORVR_PROGRAM_SUFFIX;
}

} // namespace qorvrtest
