#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qorvrbench {

// A program the bench starts (a broker, a daemon). Its standard error is
// captured by a thread, so that the bench can wait for the line that gives
// its port and show the last lines when something goes wrong; its standard
// output goes to /dev/null. The child ends when the bench dies, and the
// destructor stops a child that still runs, so no run leaves a process
// behind. Linux: fork and exec, SIGTERM at the bench's death
// (PR_SET_PDEATHSIG), waitpid (BenchProcessLinux.cpp). Windows: CreateProcess
// into a Job object that kills it when the bench's handle closes, its stop
// event for a stop request (BenchProcessWindows.cpp).
class BenchProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    BenchProcess() = default;
    ~BenchProcess();
    BenchProcess(const BenchProcess&) = delete;
    BenchProcess& operator=(const BenchProcess&) = delete;

    // The path of a program installed beside the bench ("qorvr-broker").
    static std::string ProgramPath(const std::string& name);
    // Sets a variable of the bench's own environment, which the library reads
    // and the programs it starts inherit.
    static void SetBenchVariable(const std::string& name, const std::string& value);

    // Starts the program with the arguments and the bench's environment plus
    // the given variables. False, with the reason in error, when it cannot.
    bool Start(const std::string& path, const std::vector<std::string>& arguments, const Environment& extra,
               std::string* error);

    // The integer that follows text on a line of standard error; -1 when no
    // such line came within the time (or the program ended first).
    int WaitForNumberAfter(const std::string& text, int milliseconds);

    // Sends SIGTERM once (a second one may end a program abruptly), so that
    // several programs can be asked to stop before waiting for any. Windows:
    // sets the program's stop event (tools/common/StopSignals).
    void RequestStop();
    // RequestStop, then at most that long for the exit, then SIGKILL
    // (Windows: TerminateProcess). True when the program ended on the
    // request with status 0.
    bool Stop(int milliseconds);

    bool IsRunning();
    pid_t Pid() const { return _pid; }
    // The last lines of standard error, for messages.
    std::string StderrTail() const;

private:
    void Capture(int fd);
    // What Capture read, and the end of the stream: for WaitForNumberAfter.
    void AppendStderr(const char* bytes, size_t length);
    void EndStderr();
    void ClearStderr();
    bool Reap(int options);

    pid_t _pid = -1;
    // Linux: the wait status; Windows: the exit code.
    int _status = -1;
    // Windows: the child's process handle and its Job object, kept until it
    // is reaped.
    void* _process = nullptr;
    void* _job = nullptr;
    bool _stopRequested = false;
    std::thread _reader;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _stderr; // bounded: the start and the last lines
    bool _stderrEnded = false;
};

} // namespace qorvrbench
