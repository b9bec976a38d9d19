// The trace lines written while a capture lives, for tests that compare texts.

#include "TraceCapture.h"

#include "QORTrace.h"

namespace qorvrtest {

// Hooks into QORTrace for the object's lifetime and stores a copy of the channel and text of the
// lines it is handed. The hook holds this, so the destructor takes it out before the members go.
// _mutex guards _lines between the hook and the readers, and Lines returns a copy that later
// traces don't change.
TraceCapture::TraceCapture(bool echoToStderr)
{
    QORTrace::SetCaptureHook(
        [this](const char* channel, const char* line) {
            std::lock_guard<std::mutex> guard(_mutex);
            _lines.push_back({channel, line});
        },
        echoToStderr);
}

TraceCapture::~TraceCapture()
{
    QORTrace::SetCaptureHook(nullptr);
}

std::vector<TraceCapture::Line> TraceCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _lines;
}

int TraceCapture::Count(const std::string& channel, const std::string& text) const
{
    std::lock_guard<std::mutex> guard(_mutex);
    int count = 0;
    for (const Line& line : _lines)
        count += line.channel == channel && line.text == text;
    return count;
}

int TraceCapture::CountPrefix(const std::string& channel, const std::string& prefix) const
{
    std::lock_guard<std::mutex> guard(_mutex);
    int count = 0;
    // A line shorter than the prefix does not match: "err" is not counted for "error". An empty
    // prefix counts the whole channel.
    for (const Line& line : _lines)
        count += line.channel == channel && line.text.compare(0, prefix.size(), prefix) == 0;
    return count;
}

} // namespace qorvrtest
