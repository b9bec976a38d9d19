// A program of the build run on a pseudo-terminal, typed at and read as a user would.

#include "TerminalProcess.h"

#include "SpawnProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qorvrtest {

// Runs a child on the slave side of a pseudo-terminal while a reader thread collects what arrives
// at the master side. Start opens the terminal and the wake pipe, spawns the child and only then
// starts the thread; Read appends to _screen under _mutex and signals _changed, on which WaitFor
// and WaitForExit sleep. Teardown kills the child, wakes the reader through the pipe and joins it
// before closing the descriptors it polls.
TerminalProcess::~TerminalProcess()
{
    KillAndReap(_pid, _status);
    if (_reader.joinable()) {
        char byte = 1;
        while (::write(_wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
        _reader.join();
    }
    for (int fd : {_master, _wake[0], _wake[1]})
        if (fd >= 0)
            ::close(fd);
}

bool TerminalProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                            const Environment& extraEnvironment)
{
    if (_pid > 0)
        return false;
    // O_NOCTTY keeps the terminal from becoming the test's own controlling one, and O_CLOEXEC
    // keeps the master out of the child.
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0)
        return false;
    const char* slaveName = ::ptsname(_master);
    if (!slaveName || ::pipe2(_wake, O_CLOEXEC) != 0)
        return false;
    // Copied, because ptsname may return a static buffer that a later call overwrites.
    std::string slave = slaveName;

    // A new session whose first terminal opened becomes its controlling one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    pid_t pid = SpawnProgram(program, arguments, extraEnvironment, actions, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0)
        return false;
    _pid = pid;
    _reader = std::thread(&TerminalProcess::Read, this);
    return true;
}

void TerminalProcess::Read()
{
    pollfd fds[2] = {{_master, POLLIN, 0}, {_wake[0], POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake pipe comes first, so the thread stops even while output keeps coming or another
        // process holds the terminal open.
        if (fds[1].revents)
            break;
        ssize_t count = ::read(_master, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        std::lock_guard<std::mutex> guard(_mutex);
        if (count <= 0) // EIO once the last holder of the terminal has gone
            break;
        _screen.append(buffer, static_cast<size_t>(count));
        _changed.notify_all();
    }
    std::lock_guard<std::mutex> guard(_mutex);
    _ended = true;
    _changed.notify_all();
}

// Loops because a write to the terminal may take only part of the keys.
bool TerminalProcess::Type(const std::string& keys)
{
    size_t written = 0;
    while (written < keys.size()) {
        ssize_t count = ::write(_master, keys.data() + written, keys.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

std::string TerminalProcess::Screen() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _screen;
}

std::optional<std::string> TerminalProcess::WaitFor(const std::string& text, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(_mutex);
    size_t found = std::string::npos;
    bool seen = _changed.wait_for(lock, deadline, [&] {
        // The search also runs after the terminal has ended, so text that came last is still
        // found.
        found = _screen.find(text, _matched);
        return found != std::string::npos || _ended;
    });
    if (!seen || found == std::string::npos)
        return std::nullopt;
    // With "login: ok" on the screen, waiting for "login:" gives "login:" and sets _matched to 6;
    // waiting for "ok" then gives " ok" and sets it to 9. A failed wait leaves _matched alone.
    std::string shown = _screen.substr(_matched, found + text.size() - _matched);
    _matched = found + text.size();
    return shown;
}

// Reaps first if the child has exited: an unreaped child keeps its pid, so the signal can't reach
// a stranger.
bool TerminalProcess::Signal(int signalNumber)
{
    return _pid > 0 && !Reap(WNOHANG) && ::kill(_pid, signalNumber) == 0;
}

bool TerminalProcess::Reap(int options)
{
    return ReapChild(_pid, _status, options);
}

// One deadline covers both the exit and the reader's end. False can therefore also mean that the
// child was reaped but something still held the terminal open; ExitCode is valid then.
bool TerminalProcess::WaitForExit(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!Reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // What the child wrote just before it exited may still be in the
    // terminal: the screen is whole once the reader has read to its end.
    std::unique_lock<std::mutex> guard(_mutex);
    return _changed.wait_until(guard, end, [&] { return _ended; });
}

int TerminalProcess::ExitCode() const
{
    return _status != -1 && WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
}

} // namespace qorvrtest
