#pragma once

// The system programs the network set-up runs (ip, nft, vde_switch,
// wirefilter): found in the usual folders, run to their end or kept running.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qorvrnetlab {

// The path of an installed system program, or "" when it is not there.
std::string SystemProgram(const std::string& name);

// Runs the system program command.front() with the rest as arguments to its
// end (a minute at most), the input on its standard input. True when it
// exited with 0; its standard output goes to output (when given), and a line
// saying what failed is added to error otherwise.
bool RunSystemProgram(const std::vector<std::string>& command, const std::string& input, std::string* output,
                      std::string* error);

// A program that runs until it is ended: its standard input is a pipe held
// open meanwhile, its standard error goes to a file, read for messages.
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Starts path with the arguments; false when it could not be started.
    bool Start(const std::string& path, const std::vector<std::string>& arguments, const std::string& stderrFile);
    bool IsRunning();
    // What it wrote on standard error so far.
    std::string Stderr() const;
    // SIGKILL and reap it when it still runs.
    void Kill();

private:
    pid_t _pid = -1;
    int _stdinFd = -1;
    std::string _stderrFile;
};

} // namespace qorvrnetlab
