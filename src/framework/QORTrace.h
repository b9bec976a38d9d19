#pragma once

#include "QORExport.h"

#include <functional>
#include <string>

// How much a trace line matters, the most important first. A line goes out
// when its level is at or above the process's trace level (see QORTrace).
enum class QORTraceLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// A named trace channel. Each finished line goes out whole, as one write of
// "[CHANNEL] text\n" on standard error (or as one call of the sink), so lines
// of several threads never interleave. Text put with TraPut waits, per
// thread, for the line's end; the level is the one its TraPutLN gives.
//
// Which lines go out: those at or above the trace level of the process. The
// level is, in this order: the last SetLevel; else the environment variable
// QORVRTrace ("error", "warning", "info" or "debug", any case); else the
// default level, Warning unless a program changed it with SetDefaultLevel.
// So an application sees only errors and warnings unless it asks for more.
class QORVR_EXPORT QORTrace {
public:
    using CaptureHook = std::function<void(const char* channel, const char* line)>;
    // Receives, instead of standard error, every line that goes out: its
    // level, its channel and its text (without "[CHANNEL] " and the line
    // end). Called on the thread that traced, one line at a time; it must
    // not trace itself and should be quick.
    using Sink = std::function<void(QORTraceLevel level, const char* channel, const char* text)>;

    QORTrace(const char* name, const char* description = nullptr, int mode = 0,
             const char* destination = "STDERR", int size = 1024);
    ~QORTrace();
    QORTrace(const QORTrace&) = delete;
    QORTrace& operator=(const QORTrace&) = delete;

    void TraPut(const char* text);
    void TraPut(const char* text, int value);
    // A line without a level is a warning, so that every channel written
    // before levels existed keeps its lines visible.
    void TraPutLN(const char* text);
    void TraPutLN(const char* text, int value);
    void TraPutLN(QORTraceLevel level, const char* text);
    void TraPutLN(QORTraceLevel level, const char* text, int value);

    const char* GetName() const { return _name.c_str(); }

    // The trace level of the process; it wins over QORVRTrace. Any thread.
    static void SetLevel(QORTraceLevel level);
    // The level in force now (see above).
    static QORTraceLevel GetLevel();
    // The level used when neither SetLevel nor QORVRTrace gives one.
    static void SetDefaultLevel(QORTraceLevel level);
    // Reads "error", "warning", "info" or "debug" in any case: true and the
    // level, or false when the text is none of them.
    static bool ParseLevel(const char* text, QORTraceLevel* level);
    // "error", "warning", "info" or "debug".
    static const char* LevelName(QORTraceLevel level);

    // Sends the lines that go out to the sink instead of standard error; an
    // empty sink restores standard error. Once it returns, the previous sink
    // is no longer called.
    static void SetSink(Sink sink);

    // Tests see every finished line, whatever its level, through the hook;
    // with echo off the lines no longer reach standard error (or the sink).
    // An empty hook restores plain output.
    static void SetCaptureHook(CaptureHook hook, bool echoToStderr = true);

private:
    void EmitLine(QORTraceLevel level, const std::string& text);
    std::string& PendingText();
    std::string TakePendingLine(const char* text);

    std::string _name;
};
