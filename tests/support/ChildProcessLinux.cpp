// A child process on Linux: posix_spawn, pipes, waitpid and signals.
#include "ChildProcess.h"

#include "SpawnProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace qorvrtest {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

// On failure the pipe keeps its -1 ends, so ClosePipe can be called on it regardless. O_CLOEXEC
// keeps these descriptors out of programs started later, which would otherwise hold the pipes
// open.
bool MakePipe(Pipe& pipe)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

// Resetting to -1 makes a second call harmless; closing the old number again could hit a
// descriptor opened since.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void ClosePipe(Pipe& pipe)
{
    CloseFd(pipe.read);
    CloseFd(pipe.write);
}

} // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const Environment& extraEnvironment)
{
    if (_pid > 0 || _reader.joinable())
        return false;

    Pipe input, output, error, wake;
    // The chain stops at the first failure and the pipes after it still hold -1, so closing all
    // four is right however far it got.
    if (!MakePipe(input) || !MakePipe(output) || !MakePipe(error) || !MakePipe(wake)) {
        ClosePipe(input), ClosePipe(output), ClosePipe(error), ClosePipe(wake);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies dup2 makes lack the close-on-exec flag, so the child keeps just its three
    // standard streams.
    posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);
    pid_t pid = SpawnProgram(program, arguments, extraEnvironment, actions);
    posix_spawn_file_actions_destroy(&actions);

    // The parent must drop the child's ends: while it held a write end itself, the reader would
    // never see end of file on that output.
    CloseFd(input.read);
    CloseFd(output.write);
    CloseFd(error.write);
    if (pid < 0) {
        ClosePipe(input), ClosePipe(output), ClosePipe(error), ClosePipe(wake);
        return false;
    }

    _pid = pid;
    _status = -1;
    _stdinFd = input.write;
    _wakeWriteFd = wake.write;
    _wakeReadFd = wake.read;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        // Fresh streams also clear the ended flags of an earlier run, which would let a wait for
        // the outputs return too soon.
        _stdout = Stream{};
        _stderr = Stream{};
    }
    // The reader thread closes the two output ends itself; the wake end is only lent to it and is
    // closed in StopCapture after the join.
    _reader = std::thread(&ChildProcess::DrainOutputs, this, output.read, error.read, wake.read);
    return true;
}

// Runs on the reader thread until both outputs ended, poll failed or the wake pipe stirred. Text
// and flags change under _mutex, and each change notifies _changed for those waiting on it.
void ChildProcess::DrainOutputs(int stdoutFd, int stderrFd, int wakeFd)
{
    int unreadFd = -1;
    pollfd fds[3] = {{StdoutToRead(stdoutFd, &unreadFd), POLLIN, 0}, {stderrFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    Stream ChildProcess::*streams[2] = {&ChildProcess::_stdout, &ChildProcess::_stderr};
    char buffer[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[2].revents)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> guard(_mutex);
            Stream& stream = this->*streams[i];
            if (count > 0) {
                stream.text.append(buffer, static_cast<size_t>(count));
            } else {
                stream.ended = true;
                ::close(fds[i].fd);
                // poll skips negative descriptors, so an ended output drops out while the other is
                // still served.
                fds[i].fd = -1;
            }
            _changed.notify_all();
        }
    }
    CloseFd(unreadFd);
    std::lock_guard<std::mutex> guard(_mutex);
    // Leaving early still marks both streams ended, so nobody goes on waiting for output that will
    // not be read.
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0)
            ::close(fds[i].fd);
        (this->*streams[i]).ended = true;
    }
    _changed.notify_all();
}

// Takes the number after the six characters of "VmRSS:"; atol skips the blanks and stops at the
// unit, so "VmRSS:   1234 kB" gives 1234. Without such a line, as when the process is gone, the
// result is -1.
long ChildProcess::ResidentKilobytes() const
{
    std::ifstream status("/proc/" + std::to_string(_pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

bool ChildProcess::Reap(int options)
{
    return ReapChild(_pid, _status, options);
}

bool ChildProcess::IsRunning()
{
    return _pid > 0 && !Reap(WNOHANG);
}

bool ChildProcess::WriteStdin(const std::string& text)
{
    if (_stdinFd < 0)
        return false;
    // A child that closed its input must not kill the test with SIGPIPE:
    // block it for this thread and swallow the one the write may raise.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char* data = text.data();
    size_t left = text.size();
    bool written = true;
    while (left > 0) {
        ssize_t count = ::write(_stdinFd, data, left);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        // A pipe may accept only part of the text, so the loop goes on from the first byte not yet
        // written.
        data += count;
        left -= static_cast<size_t>(count);
    }
    if (!written && errno == EPIPE) {
        timespec zero{0, 0};
        // The zero timeout takes a pending SIGPIPE without waiting. This must come before the old
        // mask returns, or the signal would be delivered then.
        sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

void ChildProcess::CloseStdin()
{
    CloseFd(_stdinFd);
}

// IsRunning tries to reap first: until a child is reaped its pid cannot be given to another
// process, so kill reaches the right one.
bool ChildProcess::Signal(int signalNumber)
{
    if (!IsRunning())
        return false;
    return ::kill(_pid, signalNumber) == 0;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!Reap(WNOHANG)) {
        // One last look at the deadline lets a child that ended during the final nap count as
        // exited. On false the child is left running.
        if (std::chrono::steady_clock::now() >= end && !Reap(WNOHANG))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // What the child wrote last may still be in the pipes: let the reader
    // take it, so Stdout and Stderr are whole once this returns.
    std::unique_lock<std::mutex> lock(_mutex);
    WaitForOutputsToEnd(lock);
    return true;
}

bool ChildProcess::ExitedNormally() const
{
    return _status != -1 && WIFEXITED(_status);
}

// A child that called exit(3) gives 3 here and 0 from TermSignal; one ended by SIGKILL gives -1
// here and 9 there. Before the child is reaped, _status is -1 and the results are -1 and 0.
int ChildProcess::ExitCode() const
{
    return ExitedNormally() ? WEXITSTATUS(_status) : -1;
}

int ChildProcess::TermSignal() const
{
    return _status != -1 && WIFSIGNALED(_status) ? WTERMSIG(_status) : 0;
}

// The child goes first, since its end closes its side of the outputs and lets StopCapture finish
// without a long wait.
void ChildProcess::Kill()
{
    KillAndReap(_pid, _status);
    StopCapture();
    CloseStdin();
}

void ChildProcess::StopCapture()
{
    if (!_reader.joinable())
        return;
    // The outputs end when the child is gone, unless a process it started
    // still holds them: give them a moment, then stop reading anyway.
    {
        // The lock must be gone before the join below, as the reader takes _mutex on its way out.
        std::unique_lock<std::mutex> lock(_mutex);
        WaitForOutputsToEnd(lock);
    }
    // The reader leaves the wake pipe open, so this write cannot raise SIGPIPE.
    char wakeByte = 1;
    while (::write(_wakeWriteFd, &wakeByte, 1) < 0 && errno == EINTR) {
    }
    _reader.join();
    CloseFd(_wakeWriteFd);
    CloseFd(_wakeReadFd);
}

} // namespace qorvrtest

namespace qorvrtest {

bool ChildProcess::Freeze()
{
    return Signal(SIGSTOP);
}

bool ChildProcess::Thaw()
{
    return Signal(SIGCONT);
}

void ChildProcess::FreezeOwnProcess()
{
    ::raise(SIGSTOP);
}

} // namespace qorvrtest
