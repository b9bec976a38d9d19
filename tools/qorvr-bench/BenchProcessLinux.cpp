// A program the bench starts on Linux: fork and exec, SIGTERM to the child at
// the bench's death (PR_SET_PDEATHSIG), waitpid.

#include "BenchProcess.h"

#include "ChildEnvironment.h"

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

namespace qorvrbench {

using qorvrprogram::EnvironmentWith;
using qorvrprogram::PointersOf;

void BenchProcess::SetBenchVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string BenchProcess::ProgramPath(const std::string& name)
{
    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink does not terminate the text, so the string below is built from the returned length.
    // On failure the bare name is returned.
    if (length <= 0)
        return name;
    std::string path(self, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    // Keeps the slash: "/opt/bench/qorvr-bench" becomes "/opt/bench/" plus the name. Without a
    // slash, npos + 1 wraps to 0 and only the name is left.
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
    // Argument and environment lists are built before the fork, because allocating memory in the
    // child is not async-signal-safe. The path itself serves as argv[0].
    std::vector<std::string> argumentTexts{path};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = EnvironmentWith(extra);
    std::vector<char*> argv = PointersOf(argumentTexts);
    std::vector<char*> envp = PointersOf(environmentTexts);

    int errorPipe[2];
    // Close-on-exec keeps both ends out of other programs the bench starts; a stray write end
    // there would keep Capture from seeing the end of the stream. The copy dup2 makes as standard
    // error does not carry the flag, so it survives the exec.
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
        // The death signal is only sent for a death after prctl. If the bench died between fork
        // and prctl, the child already has another parent, so it ends itself here.
        if (::getppid() != parent)
            ::_exit(127);
        int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        ::dup2(errorPipe[1], STDERR_FILENO);
        // Blocked signals and an ignored SIGPIPE would pass through exec, so both are reset; with
        // SIGTERM blocked the program could not be asked to stop.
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
    ClearStderr();
    // The thread owns the read end and closes it in Capture. The bench's own write end is closed
    // by now, so the read ends once the child's side is closed.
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
        AppendStderr(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    EndStderr();
}

// True means no child is left to wait for, including when none ran. With WNOHANG, waitpid gives 0
// for a child still running. Any other failure stores -1, so Stop does not report it as a clean
// exit.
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

// Not a pure query: it reaps a child that has ended, after which Pid() is -1 and the status is
// kept for Stop.
bool BenchProcess::IsRunning()
{
    return _pid > 0 && !Reap(WNOHANG);
}

void BenchProcess::RequestStop()
{
    // _pid is -1 once the child is reaped, and kill with -1 would signal every process it may
    // reach, so the test matters.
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
        // Polls every 5 ms; Reap clears _pid on success, so a positive _pid after the loop means
        // the time ran out.
        while (!Reap(WNOHANG) && std::chrono::steady_clock::now() < deadline)
            ::usleep(5000);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            Reap(0);
        }
    }
    // Joined only after the child is gone, since Capture reads until the stream ends. This also
    // lets Start assign a new thread later.
    if (_reader.joinable())
        _reader.join();
    return _status >= 0 && WIFEXITED(_status) && WEXITSTATUS(_status) == 0;
}

} // namespace qorvrbench
