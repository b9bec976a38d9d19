#pragma once

#include "ProgramPath.h"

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

// A program of the build run as a child process. Its standard output and
// standard error are captured (drained by a thread, so the child never blocks
// on a full pipe) and tests wait for lines to appear; its standard input is a
// pipe the test may write to. The destructor kills (SIGKILL) and reaps a child
// that still runs, so no test leaves a process behind.
class ChildProcess {
public:
    using Environment = SpawnEnvironment;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The path of a program of the build (in QORVR_BIN_DIR).
    static std::string ProgramPath(const std::string& name);

    // Starts the program (a name of the build, or a path containing '/')
    // with the arguments and the test's environment plus the given variables
    // (which replace ones of the same name). False when it cannot be started
    // or this object already runs a child.
    bool Start(const std::string& program, const std::vector<std::string>& arguments = {},
               const Environment& extraEnvironment = {});

    // Before Start: the child's standard output is a pipe nobody reads (a
    // reader that stopped), held open until the child's standard error ends;
    // Stdout() stays empty.
    void LeaveStdoutUnread() { _stdoutUnread = true; }

    pid_t Pid() const { return _pid; }
    // The child's resident memory now, in kilobytes; -1 when unknown.
    long ResidentKilobytes() const;
    // True while the child has not exited (reaps it when it has).
    bool IsRunning();

    // Everything captured so far.
    std::string Stdout() const;
    std::string Stderr() const;

    // Waits until a whole line of standard error (or output) contains the
    // text; gives that line, or nothing when the deadline passed or the
    // stream ended first.
    std::optional<std::string> WaitForStderrLine(const std::string& text,
                                                 std::chrono::milliseconds deadline = std::chrono::seconds(30));
    std::optional<std::string> WaitForStdoutLine(const std::string& text,
                                                 std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // The integer that follows the text in the first stderr line containing
    // it ("Starting broker. Port number= " gives the broker's port); -1 when
    // no such line came before the deadline.
    int WaitForStderrNumberAfter(const std::string& text,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // Writes to the child's standard input; false once it cannot.
    bool WriteStdin(const std::string& text);
    void CloseStdin();

    // Sends a signal to a running child; false when there is none.
    bool Signal(int signalNumber);

    // Waits until the child exits; true when it did before the deadline.
    // Its outputs are then captured whole (unless a process it started
    // still holds them).
    bool WaitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // After the child exited: its raw wait status, or -1 while unknown.
    int RawStatus() const { return _status; }
    bool ExitedNormally() const;
    int ExitCode() const;      // -1 unless it exited normally
    int TermSignal() const;    // 0 unless a signal ended it

    // SIGKILL and reap a child that still runs; then stop capturing.
    void Kill();

private:
    struct Stream {
        std::string text;
        bool ended = false;
    };

    std::optional<std::string> WaitForLine(Stream ChildProcess::*stream, const std::string& text,
                                           std::chrono::milliseconds deadline);
    bool Reap(int options);
    void DrainOutputs(int stdoutFd, int stderrFd, int wakeFd);
    // The descriptor the reader should read for standard output, -1 when it
    // is left unread (then kept in unreadFd, for the reader to close).
    int StdoutToRead(int stdoutFd, int* unreadFd);
    void StopCapture();
    // Waits a moment (under the lock given) for both outputs to end.
    void WaitForOutputsToEnd(std::unique_lock<std::mutex>& lock);

    pid_t _pid = -1;
    // Linux: the wait status; Windows: the exit code.
    int _status = -1;
    // Windows: the child's process handle, kept until it is reaped.
    void* _process = nullptr;
    bool _stdoutUnread = false;
    int _stdinFd = -1;
    int _wakeWriteFd = -1;
    int _wakeReadFd = -1;
    std::thread _reader;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    Stream _stdout;
    Stream _stderr;

public:
    // Freezes every thread of the running child, as SIGSTOP does, so that
    // it neither reads nor writes, while its sockets stay open; Thaw lets it
    // run on. False when no child runs or the system refused. Linux:
    // SIGSTOP and SIGCONT; Windows: the child's threads suspended and
    // resumed together (NtSuspendProcess, NtResumeProcess).
    bool Freeze();
    bool Thaw();
    // What a child does to freeze itself at a point of its own, until its
    // parent thaws it (Thaw); it returns once thawed.
    static void FreezeOwnProcess();
};

} // namespace qorvrtest
