#pragma once

#include "QORExport.h"

#include <functional>
#include <string>

// A named trace channel. Each finished line goes out whole, as one write of
// "[CHANNEL] text\n" on standard error, so lines of several threads never
// interleave. Text put with TraPut waits, per thread, for the line's end.
class QORVR_EXPORT QORTrace {
public:
    using CaptureHook = std::function<void(const char* channel, const char* line)>;

    QORTrace(const char* name, const char* description = nullptr, int mode = 0,
             const char* destination = "STDERR", int size = 1024);
    ~QORTrace();
    QORTrace(const QORTrace&) = delete;
    QORTrace& operator=(const QORTrace&) = delete;

    void TraPut(const char* text);
    void TraPut(const char* text, int value);
    void TraPutLN(const char* text);
    void TraPutLN(const char* text, int value);

    const char* GetName() const { return _name.c_str(); }

    // Tests see every finished line through the hook; with echo off the lines
    // no longer reach standard error. An empty hook restores plain output.
    static void SetCaptureHook(CaptureHook hook, bool echoToStderr = true);

private:
    void EmitLine(const std::string& text);
    std::string& PendingText();

    std::string _name;
};
