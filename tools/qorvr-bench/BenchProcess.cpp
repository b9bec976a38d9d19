// A program the bench starts (broker, daemon), its standard error captured:
// what both platforms share (BenchProcessLinux.cpp, BenchProcessWindows.cpp
// start, stop and reap it).

#include "BenchProcess.h"

#include <chrono>
#include <climits>
#include <cstdlib>

namespace qorvrbench {

namespace {

// What is kept of a child's standard error: enough for its start-up lines
// and the tail of a failure, however long it runs.
constexpr size_t kStderrLimit = 64 * 1024;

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

void BenchProcess::AppendStderr(const char* bytes, size_t length)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stderr.append(bytes, length);
    if (_stderr.size() > kStderrLimit) {
        // Keep the first half (the start-up lines) and the newest bytes.
        size_t keep = kStderrLimit / 2;
        _stderr.erase(keep, _stderr.size() - kStderrLimit + keep);
    }
    _changed.notify_all();
}

void BenchProcess::EndStderr()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stderrEnded = true;
    _changed.notify_all();
}

void BenchProcess::ClearStderr()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _stderr.clear();
    _stderrEnded = false;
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
