#include "TerminalProcess.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qorvrtest {

namespace {

std::vector<std::string> MergedEnvironment(const TerminalProcess::Environment& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extraName, value] : extra)
            replaced = replaced || extraName == name;
        if (!replaced)
            result.push_back(text);
    }
    for (const auto& [name, value] : extra)
        result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

TerminalProcess::~TerminalProcess()
{
    if (_pid > 0 && !Reap(WNOHANG)) {
        ::kill(_pid, SIGKILL);
        Reap(0);
    }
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
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0)
        return false;
    const char* slaveName = ::ptsname(_master);
    if (!slaveName || ::pipe2(_wake, O_CLOEXEC) != 0)
        return false;
    std::string slave = slaveName;

    std::string path = program.find('/') == std::string::npos ? ChildProcess::ProgramPath(program) : program;
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = MergedEnvironment(extraEnvironment);
    std::vector<char*> argv = PointersOf(argumentTexts);
    std::vector<char*> envp = PointersOf(environmentTexts);

    // A new session whose first terminal opened becomes its controlling one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, signalNumber);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int result = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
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
        found = _screen.find(text, _matched);
        return found != std::string::npos || _ended;
    });
    if (!seen || found == std::string::npos)
        return std::nullopt;
    std::string shown = _screen.substr(_matched, found + text.size() - _matched);
    _matched = found + text.size();
    return shown;
}

bool TerminalProcess::Signal(int signalNumber)
{
    return _pid > 0 && !Reap(WNOHANG) && ::kill(_pid, signalNumber) == 0;
}

bool TerminalProcess::Reap(int options)
{
    if (_pid <= 0 || _status != -1)
        return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == _pid) {
        _status = status;
        return true;
    }
    return result < 0;
}

bool TerminalProcess::WaitForExit(std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!Reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int TerminalProcess::ExitCode() const
{
    return _status != -1 && WIFEXITED(_status) ? WEXITSTATUS(_status) : -1;
}

} // namespace qorvrtest
