// A program the bench starts (broker, daemon), its standard error captured.

#include "BenchProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qorvrbench {

namespace {

// What is kept of a child's standard error: enough for its start-up lines
// and the tail of a failure, however long it runs.
constexpr size_t kStderrLimit = 64 * 1024;

std::vector<std::string> MergedEnvironment(const BenchProcess::Environment& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& variable : extra)
            replaced = replaced || variable.first == name;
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

// The number after text in the first line holding it, or -1.
int NumberAfter(const std::string& captured, const std::string& text)
{
    size_t at = captured.find(text);
    if (at == std::string::npos)
        return -1;
    size_t end = captured.find('\n', at);
    if (end == std::string::npos)
        return -1; // the line is not whole yet
    std::string rest = captured.substr(at + text.size(), end - at - text.size());
    char* stop = nullptr;
    long value = std::strtol(rest.c_str(), &stop, 10);
    if (stop == rest.c_str() || value < 0 || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

} // namespace

BenchProcess::~BenchProcess()
{
    Stop(2000);
}

std::string BenchProcess::ProgramPath(const std::string& name)
{
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return name;
    std::string path(self, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + name;
}

bool BenchProcess::Start(const std::string& path, const std::vector<std::string>& arguments,
                         const Environment& extra, std::string* error)
{
    if (_pid > 0) {
        *error = "a program already runs";
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        *error = path + " is not there (build it beside qorvr-bench)";
        return false;
    }
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = MergedEnvironment(extra);
    std::vector<char*> argv = PointersOf(argumentTexts);
    std::vector<char*> envp = PointersOf(environmentTexts);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::dup2(errorPipe[1], STDERR_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(errorPipe[1]);
    _pid = pid;
    _status = -1;
    _stopRequested = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stderr.clear();
        _stderrEnded = false;
    }
    _reader = std::thread(&BenchProcess::Capture, this, errorPipe[0]);
    return true;
}

void BenchProcess::Capture(int fd)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        std::lock_guard<std::mutex> lock(_mutex);
        _stderr.append(buffer, static_cast<size_t>(got));
        if (_stderr.size() > kStderrLimit) {
            // Keep the first half (the start-up lines) and the newest bytes.
            size_t keep = kStderrLimit / 2;
            _stderr.erase(keep, _stderr.size() - kStderrLimit + keep);
        }
        _changed.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(_mutex);
    _stderrEnded = true;
    _changed.notify_all();
}

int BenchProcess::WaitForNumberAfter(const std::string& text, int milliseconds)
{
    std::unique_lock<std::mutex> lock(_mutex);
    int number = -1;
    _changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        number = NumberAfter(_stderr, text);
        return number >= 0 || _stderrEnded;
    });
    return number;
}

bool BenchProcess::Reap(int options)
{
    if (_pid <= 0)
        return true;
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(_pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return false;
    _status = result == _pid ? status : -1;
    _pid = -1;
    return true;
}

bool BenchProcess::IsRunning()
{
    return _pid > 0 && !Reap(WNOHANG);
}

void BenchProcess::RequestStop()
{
    if (_pid > 0 && !_stopRequested) {
        ::kill(_pid, SIGTERM);
        _stopRequested = true;
    }
}

bool BenchProcess::Stop(int milliseconds)
{
    if (_pid > 0) {
        RequestStop();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!Reap(WNOHANG) && std::chrono::steady_clock::now() < deadline)
            ::usleep(5000);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            Reap(0);
        }
    }
    if (_reader.joinable())
        _reader.join();
    return _status >= 0 && WIFEXITED(_status) && WEXITSTATUS(_status) == 0;
}

std::string BenchProcess::StderrTail() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    size_t keep = 600;
    std::string tail = _stderr.size() > keep ? _stderr.substr(_stderr.size() - keep) : _stderr;
    while (!tail.empty() && tail.back() == '\n')
        tail.pop_back();
    return tail;
}

} // namespace qorvrbench
