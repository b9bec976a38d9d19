// The trace channels: whole lines, levels, the sink and the capture hook.

#include "QORTrace.h"

#include "QORUtilities.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace {

constexpr int kNoLevel = -1;

std::mutex outputMutex;
QORTrace::CaptureHook captureHook;
QORTrace::Sink sink;
bool echoLines = true;

std::atomic<int> levelSet{kNoLevel};
std::atomic<int> defaultLevel{static_cast<int>(QORTraceLevel::Warning)};

const char* const levelNames[] = {"error", "warning", "info", "debug"};

// Text put without an end of line, kept per thread and per channel. The
// thread holds only a pointer: a thread_local with a destructor of its own is
// not run soundly by a mingw-w64 DLL as its threads and the process end. The
// map exists only while a line of this thread is pending; a thread that ends
// in the middle of a line has it freed by the platform's thread-end step.
using PendingLines = std::unordered_map<const QORTrace*, std::string>;
thread_local PendingLines* pendingLines = nullptr;

void FreePendingLines()
{
    delete pendingLines;
    pendingLines = nullptr;
}

void FreePendingLinesOnceNoneIsLeft()
{
    if (pendingLines && pendingLines->empty())
        FreePendingLines();
}

// QORVRTrace, read once: the environment of a process does not change its
// mind, and a line must not pay a look-up.
int EnvironmentLevel()
{
    static const int level = [] {
        QORTraceLevel parsed = QORTraceLevel::Warning;
        const char* text = QORGetEnv("QORVRTrace");
        return text && QORTrace::ParseLevel(text, &parsed) ? static_cast<int>(parsed) : kNoLevel;
    }();
    return level;
}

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

// The platform's thread-end step (QORTraceLinux.cpp, QORTraceWindows.cpp).
void QORRunAtThreadEnd(void (*step)());

QORTrace::QORTrace(const char* name, const char*, int, const char*, int)
    : _name(name ? name : "")
{
}

QORTrace::~QORTrace()
{
    if (pendingLines)
        pendingLines->erase(this);
    FreePendingLinesOnceNoneIsLeft();
}

std::string& QORTrace::PendingText()
{
    if (!pendingLines) {
        pendingLines = new PendingLines;
        QORRunAtThreadEnd(FreePendingLines);
    }
    return (*pendingLines)[this];
}

std::string QORTrace::TakePendingLine(const char* text)
{
    std::string line;
    if (pendingLines) {
        auto pending = pendingLines->find(this);
        if (pending != pendingLines->end()) {
            line.swap(pending->second);
            pendingLines->erase(pending);
            FreePendingLinesOnceNoneIsLeft();
        }
    }
    if (text)
        line += text;
    return line;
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
    TraPutLN(QORTraceLevel::Warning, text);
}

void QORTrace::TraPutLN(const char* text, int value)
{
    TraPutLN(QORTraceLevel::Warning, text, value);
}

void QORTrace::TraPutLN(QORTraceLevel level, const char* text)
{
    EmitLine(level, TakePendingLine(text));
}

void QORTrace::TraPutLN(QORTraceLevel level, const char* text, int value)
{
    TraPut(text);
    TraPutLN(level, std::to_string(value).c_str());
}

void QORTrace::EmitLine(QORTraceLevel level, const std::string& text)
{
    bool goesOut = static_cast<int>(level) <= static_cast<int>(GetLevel());
    std::lock_guard<std::mutex> guard(outputMutex);
    if (captureHook)
        captureHook(_name.c_str(), text.c_str());
    if (!goesOut || !echoLines)
        return;
    if (sink)
        sink(level, _name.c_str(), text.c_str());
    else
        WriteWhole("[" + _name + "] " + text + "\n");
}

void QORTrace::SetLevel(QORTraceLevel level)
{
    levelSet = static_cast<int>(level);
}

QORTraceLevel QORTrace::GetLevel()
{
    int level = levelSet.load();
    if (level == kNoLevel)
        level = EnvironmentLevel();
    if (level == kNoLevel)
        level = defaultLevel.load();
    return static_cast<QORTraceLevel>(level);
}

void QORTrace::SetDefaultLevel(QORTraceLevel level)
{
    defaultLevel = static_cast<int>(level);
}

bool QORTrace::ParseLevel(const char* text, QORTraceLevel* level)
{
    if (!text || !level)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (::strcasecmp(text, levelNames[i]) == 0) {
            *level = static_cast<QORTraceLevel>(i);
            return true;
        }
    }
    return false;
}

const char* QORTrace::LevelName(QORTraceLevel level)
{
    int index = static_cast<int>(level);
    return index >= 0 && index < 4 ? levelNames[index] : "warning";
}

void QORTrace::SetSink(Sink newSink)
{
    std::lock_guard<std::mutex> guard(outputMutex);
    sink = std::move(newSink);
}

void QORTrace::SetCaptureHook(CaptureHook hook, bool echoToStderr)
{
    std::lock_guard<std::mutex> guard(outputMutex);
    captureHook = std::move(hook);
    echoLines = captureHook ? echoToStderr : true;
}
