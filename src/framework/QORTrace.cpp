// Named trace channels writing whole lines to standard error, and the capture hook.

#include "QORTrace.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace {

std::mutex hookMutex;
QORTrace::CaptureHook captureHook;
bool echoLines = true;

// Text put without an end of line, kept per thread and per channel.
thread_local std::unordered_map<const QORTrace*, std::string> pendingLines;

void WriteWhole(const std::string& line)
{
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace

QORTrace::QORTrace(const char* name, const char*, int, const char*, int)
    : _name(name ? name : "")
{
}

QORTrace::~QORTrace()
{
    pendingLines.erase(this);
}

std::string& QORTrace::PendingText()
{
    return pendingLines[this];
}

void QORTrace::TraPut(const char* text)
{
    if (text)
        PendingText() += text;
}

void QORTrace::TraPut(const char* text, int value)
{
    TraPut(text);
    PendingText() += std::to_string(value);
}

void QORTrace::TraPutLN(const char* text)
{
    std::string& pending = PendingText();
    std::string line;
    line.swap(pending);
    if (text)
        line += text;
    EmitLine(line);
}

void QORTrace::TraPutLN(const char* text, int value)
{
    TraPut(text);
    TraPutLN(std::to_string(value).c_str());
}

void QORTrace::EmitLine(const std::string& text)
{
    bool echo = true;
    {
        std::lock_guard<std::mutex> guard(hookMutex);
        if (captureHook)
            captureHook(_name.c_str(), text.c_str());
        echo = echoLines;
    }
    if (echo)
        WriteWhole("[" + _name + "] " + text + "\n");
}

void QORTrace::SetCaptureHook(CaptureHook hook, bool echoToStderr)
{
    std::lock_guard<std::mutex> guard(hookMutex);
    captureHook = std::move(hook);
    echoLines = captureHook ? echoToStderr : true;
}
