#pragma once

// Debian's Chromium, headless, driven through its DevTools protocol by our
// own WebSocket client: evaluate a script in the page, take a screenshot.

#include "ChildProcess.h"
#include "WebTestClient.h"

#include <optional>
#include <string>

namespace qorvrwebtest {

class HeadlessBrowser {
public:
    // The Chromium the tests use (QORVR_CHROMIUM, else /usr/bin/chromium);
    // empty when there is none to run.
    static std::string Executable();

    HeadlessBrowser() = default;
    // Closes the browser, kills it when it does not go, removes its profile.
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Starts the browser on the URL with a new empty profile and connects to
    // the page's DevTools endpoint. False with the reason when it cannot.
    bool Open(const std::string& url, std::string* error);
    // The value of the expression (a string) in the page; nothing when the
    // evaluation failed or gave no string.
    std::optional<std::string> EvaluateString(const std::string& expression);
    // A PNG of the page written to the path; false when it cannot.
    bool Screenshot(const std::string& path);
    std::string Output() const { return _process.Stderr(); }
    pid_t Pid() const { return _process.Pid(); }

private:
    std::optional<std::string> Call(const std::string& method, const std::string& params);
    int DevToolsPort();

    qorvrtest::ChildProcess _process;
    std::string _profile;
    WebSocketClient _devtools;
    int _nextId = 1;
};

} // namespace qorvrwebtest
