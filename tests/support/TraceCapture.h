#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qorvrtest {

// Collects every trace line while it lives, so tests compare the exact texts.
class TraceCapture {
public:
    struct Line {
        std::string channel;
        std::string text;
    };

    explicit TraceCapture(bool echoToStderr = true);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<Line> Lines() const;
    // How many lines of the channel are exactly the text.
    int Count(const std::string& channel, const std::string& text) const;
    // How many lines of the channel start with the prefix.
    int CountPrefix(const std::string& channel, const std::string& prefix) const;

private:
    mutable std::mutex _mutex;
    std::vector<Line> _lines;
};

} // namespace qorvrtest
