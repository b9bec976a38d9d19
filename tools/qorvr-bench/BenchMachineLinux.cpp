// The machine on Linux: sysconf, /proc/cpuinfo, getloadavg.

#include "BenchMachine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qorvrbench {

int OnlineCpuCount()
{
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The first "model name" of /proc/cpuinfo.
std::string CpuModel()
{
    FILE* file = std::fopen("/proc/cpuinfo", "r");
    if (!file)
        return "unknown";
    char line[512];
    std::string model = "unknown";
    // A line longer than the buffer arrives in pieces of at most 511 characters, and each piece is
    // tested like a line of its own.
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "model name", 10) != 0)
            continue;
        const char* colon = std::strchr(line, ':');
        if (!colon)
            continue;
        // What follows the colon still has its blank and line end: " Some CPU\n" is trimmed at
        // both ends to "Some CPU".
        model = colon + 1;
        while (!model.empty() && (model.front() == ' ' || model.front() == '\t'))
            model.erase(model.begin());
        while (!model.empty() && (model.back() == '\n' || model.back() == ' '))
            model.pop_back();
        break;
    }
    std::fclose(file);
    return model;
}

bool OneMinuteLoadAverage(double* load, std::string*)
{
    double loads[1] = {0.0};
    // getloadavg returns how many samples it filled in, or -1, so with one asked for only 1 is
    // success. On failure load is left untouched.
    if (getloadavg(loads, 1) != 1)
        return false;
    *load = loads[0];
    return true;
}

} // namespace qorvrbench
