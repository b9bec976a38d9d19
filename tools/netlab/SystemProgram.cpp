// Running the system programs of the network set-up.

#include "SystemProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program; Spawn hands the caller's environment on through
// it.
extern char** environ;

namespace qorvrnetlab {

namespace {

// What a set-up command may write: far more than any of ours does.
constexpr size_t kOutputLimit = 1024 * 1024;
// Bounds the time ReadBoth spends on the output of one command, all its polls together.
constexpr auto kCommandDeadline = std::chrono::seconds(60);

// Builds the argv of a child: the path as argv[0], then the arguments, then the null pointer that
// ends the list. The pointers lead into the caller's strings, which must stay alive and unchanged
// until the spawn is done.
std::vector<char*> ArgumentPointers(const std::string& path, std::vector<std::string>& arguments)
{
    std::vector<char*> pointers{const_cast<char*>(path.c_str())};
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child starts with no blocked signal and SIGPIPE at its default, whatever
// the caller (a test framework, the bench) set for itself.
pid_t Spawn(const std::string& path, std::vector<std::string> arguments, posix_spawn_file_actions_t& actions)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawn ignores the mask and the defaults set above. An exec keeps
    // both blocked and ignored signals, so the child would otherwise inherit them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv = ArgumentPointers(path, arguments);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so anything but 0 is a failure.
    if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Gives the raw wait status, to be read with WIFEXITED and its like, or -1 when waiting failed.
// With WNOHANG, -2 stands for a child that still runs; a raw status is not negative, so the values
// cannot be confused.
int WaitForStatus(pid_t pid, int options)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return -2; // still running
    return result == pid ? status : -1;
}

// Reads both pipes to their end or the deadline; false when time ran out.
bool ReadBoth(int outFd, int errFd, std::string* out, std::string* err)
{
    auto deadline = std::chrono::steady_clock::now() + kCommandDeadline;
    // Both pipes are watched together: a child that fills one while we wait on the other would
    // block for ever.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {out, err};
    int open = 2;
    while (open > 0) {
        // Each poll gets only what is left of the one deadline, so a child that keeps writing
        // cannot extend it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        for (int i = 0; i < 2; ++i) {
            // A pipe that has ended has fd -1, which poll skips with revents 0. A hang-up also
            // sets revents, and the read below then returns the remaining bytes or the end.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else if (texts[i]->size() < kOutputLimit) {
                // Past the limit the bytes are still read but dropped, so the child does not stall
                // on a full pipe. The size is checked before the append, so a text can exceed the
                // limit by less than one buffer.
                texts[i]->append(buffer, static_cast<size_t>(got));
            }
        }
    }
    return true;
}

} // namespace

std::string SystemProgram(const std::string& name)
{
    // PATH is not consulted; the first folder holding an executable of that name wins.
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

bool RunSystemProgram(const std::vector<std::string>& command, const std::string& input, std::string* output,
                      std::string* error)
{
    // The command must not be empty, since front() needs a first word.
    std::string path = SystemProgram(command.front());
    if (path.empty()) {
        *error += command.front() + " is not installed\n";
        return false;
    }
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // do not carry the flag. A child that held the writing end of its own input would never see
    // that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        *error += "cannot make pipes for " + path + "\n";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = Spawn(path, {command.begin() + 1, command.end()}, actions);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies by now. If ours of out[1] and err[1] stayed open, ReadBoth
    // would never see the end of either pipe.
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    // Our scripts are far smaller than a pipe's buffer: written whole at once.
    if (pid > 0 && !input.empty() && ::write(in[1], input.data(), input.size()) < 0)
        *error += "cannot write to " + path + "\n";
    ::close(in[1]);
    std::string captured;
    std::string problems;
    bool ended = pid > 0 && ReadBoth(out[0], err[0], &captured, &problems);
    ::close(out[0]);
    ::close(err[0]);
    if (pid <= 0) {
        *error += "cannot start " + path + "\n";
        return false;
    }
    if (!ended)
        ::kill(pid, SIGKILL);
    // Reaps the child in both cases. After a time-out it has just been sent SIGKILL, so this wait
    // has an end to wait for.
    int status = WaitForStatus(pid, 0);
    if (!ended) {
        *error += command.front() + " did not finish\n";
        return false;
    }
    // Filled in even when the command exits with an error, but left untouched when it could not
    // start or ran out of time.
    if (output)
        *output = captured;
    // A negative status is a failed wait, not an exit, and must not reach the macros.
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::string line;
    // The message repeats the whole command, then a colon and what it wrote on standard error.
    for (const std::string& word : command)
        line += word + " ";
    *error += line + ": " + problems;
    return false;
}

BackgroundProgram::~BackgroundProgram()
{
    Kill();
}

bool BackgroundProgram::Start(const std::string& path, const std::vector<std::string>& arguments,
                              const std::string& stderrFile)
{
    // One child at a time: starting over a live one would lose its pid and its input pipe.
    if (_pid > 0)
        return false;
    _stderrFile = stderrFile;
    // vde_switch reads commands on its standard input and ends at its end:
    // the input stays open until the program is ended.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    _pid = Spawn(path, arguments, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // Without a child nobody needs the writing end, and _stdinFd stays -1 for Kill.
    if (_pid <= 0) {
        ::close(in[1]);
        return false;
    }
    _stdinFd = in[1];
    return true;
}

bool BackgroundProgram::IsRunning()
{
    // Finding the child ended also reaps it, after which the system may give its pid to another
    // process. Forgetting the pid keeps Kill from signalling that one. The input pipe stays open
    // until Kill.
    if (_pid > 0 && WaitForStatus(_pid, WNOHANG) != -2)
        _pid = -1;
    return _pid > 0;
}

std::string BackgroundProgram::Stderr() const
{
    // A file that cannot be opened, or is empty, gives an empty text.
    std::ifstream file(_stderrFile);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void BackgroundProgram::Kill()
{
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so the wait may block; it also leaves no zombie.
        WaitForStatus(_pid, 0);
        _pid = -1;
    }
    // Separate from the test above, as IsRunning may have cleared the pid while the pipe is still
    // open. Both fields are reset, so a second Kill, such as the destructor's, does nothing.
    if (_stdinFd >= 0) {
        ::close(_stdinFd);
        _stdinFd = -1;
    }
}

} // namespace qorvrnetlab
