// A program of the build run as a child process: what both platforms share
// (the captured outputs and the waits for their lines).
#include "ChildProcess.h"

#include <cstdlib>

namespace qorvrtest {

ChildProcess::~ChildProcess()
{
    // Capture has to stop before the members go: destroying a std::thread that is still joinable
    // terminates the test program.
    Kill();
}

std::string ChildProcess::ProgramPath(const std::string& name)
{
    return ProgramPathOf(name);
}

std::string ChildProcess::Stdout() const
{
    // The text is copied under the lock because it can still grow while the caller reads the
    // result.
    std::lock_guard<std::mutex> guard(_mutex);
    return _stdout.text;
}

std::string ChildProcess::Stderr() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _stderr.text;
}

std::optional<std::string> ChildProcess::WaitForLine(Stream ChildProcess::*stream, const std::string& text,
                                                     std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    std::unique_lock<std::mutex> lock(_mutex);
    // An offset stays valid when the text reallocates during a wait. Starting at 0, each call also
    // finds lines captured before it.
    size_t scanned = 0; // start of the first line not yet looked at
    for (;;) {
        const Stream& captured = this->*stream;
        size_t newline;
        while ((newline = captured.text.find('\n', scanned)) != std::string::npos) {
            std::string line = captured.text.substr(scanned, newline - scanned);
            // With "ab\ncd", "ab" is tested and scanned becomes 3; "cd" waits for its newline or
            // the stream's end.
            scanned = newline + 1;
            if (line.find(text) != std::string::npos)
                return line;
        }
        // Only now can an unterminated tail count as a line, since nothing more will complete it.
        if (captured.ended) {
            std::string last = captured.text.substr(scanned);
            if (!last.empty() && last.find(text) != std::string::npos)
                return last;
            return std::nullopt;
        }
        // The end is fixed, so wakeups for unrelated output never extend the deadline.
        if (_changed.wait_until(lock, end) == std::cv_status::timeout && std::chrono::steady_clock::now() >= end)
            return std::nullopt;
    }
}

std::optional<std::string> ChildProcess::WaitForStderrLine(const std::string& text, std::chrono::milliseconds deadline)
{
    return WaitForLine(&ChildProcess::_stderr, text, deadline);
}

std::optional<std::string> ChildProcess::WaitForStdoutLine(const std::string& text, std::chrono::milliseconds deadline)
{
    return WaitForLine(&ChildProcess::_stdout, text, deadline);
}

int ChildProcess::WaitForStderrNumberAfter(const std::string& text, std::chrono::milliseconds deadline)
{
    std::optional<std::string> line = WaitForStderrLine(text, deadline);
    if (!line)
        return -1;
    std::string rest = line->substr(line->find(text) + text.size());
    char* end = nullptr;
    long value = std::strtol(rest.c_str(), &end, 10);
    // No digits after the text also gives -1: "port= 81 up" searched for "port= " gives 81, "port=
    // none" gives -1.
    return end == rest.c_str() ? -1 : static_cast<int>(value);
}

int ChildProcess::StdoutToRead(int stdoutFd, int* unreadFd)
{
    *unreadFd = -1;
    if (!_stdoutUnread)
        return stdoutFd;
    *unreadFd = stdoutFd;
    // Marked ended up front, otherwise waits on standard output would run to their deadlines. The
    // caller must not hold _mutex.
    std::lock_guard<std::mutex> guard(_mutex);
    _stdout.ended = true;
    return -1;
}

void ChildProcess::WaitForOutputsToEnd(std::unique_lock<std::mutex>& lock)
{
    // The wait releases the lock, letting the streams be marked ended; after five seconds it
    // returns regardless, without telling the caller.
    _changed.wait_for(lock, std::chrono::seconds(5), [this] { return _stdout.ended && _stderr.ended; });
}

} // namespace qorvrtest
