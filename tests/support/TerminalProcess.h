#pragma once

#include "SpawnProgram.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qorvrtest {

// A program of the build run on a pseudo-terminal, as a user at a terminal
// runs it: the terminal is its standard input, output and error, and its
// controlling terminal. The test types with Type and reads what the terminal
// shows (the program's output and the echo of what was typed, with the
// terminal's "\r\n" line ends). The destructor kills (SIGKILL) and reaps a
// child that still runs.
class TerminalProcess {
public:
    using Environment = SpawnEnvironment;

    TerminalProcess() = default;
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // As ChildProcess::Start: a program of the build (or a path with '/'),
    // its arguments, and variables added to the test's environment.
    bool Start(const std::string& program, const std::vector<std::string>& arguments = {},
               const Environment& extraEnvironment = {});

    bool Type(const std::string& keys);
    // Everything the terminal showed so far.
    std::string Screen() const;
    // Waits until the text appears after the end of the previous match (or
    // the start); gives the screen from that point to the end of the match.
    // Nothing when the deadline passed or the terminal closed first.
    std::optional<std::string> WaitFor(const std::string& text,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(30));

    bool Signal(int signalNumber);
    // Also waits for the reader to take what the child wrote before it exited.
    bool WaitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    int ExitCode() const; // -1 unless it exited normally

private:
    void Read();
    bool Reap(int options);

    pid_t _pid = -1;
    int _status = -1;
    int _master = -1;
    int _wake[2] = {-1, -1};
    std::thread _reader;
    size_t _matched = 0;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _screen;
    bool _ended = false;
};

} // namespace qorvrtest
