// Headless Chromium for the page's tests, over the DevTools protocol.

#include "HeadlessBrowser.h"

#include "JsonValue.h"
#include "WaitUntil.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qorvrwebtest {

namespace {

// Starts Chromium with a throwaway profile folder, finds the page's DevTools socket and drives the
// page with JSON commands. Open has to succeed before EvaluateString or Screenshot, because it
// connects the socket both reach through Call. It learns the port from a file in the profile, asks
// that port over HTTP for its targets and connects to the first page listed. Call matches an
// answer to its command by id, and its two users dig their value out of that answer.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gathers six bits per character and emits a byte once eight are there. For "TWFu", T is 19 and W
// is 22, so the buffer holds 19 * 64 + 22 = 1238 in 12 bits; shifted right by 4 that gives 77,
// 'M', with 4 bits left for the next byte.
std::string Base64Decode(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string bytes;
    int bits = 0;
    int buffer = 0;
    for (char c : text) {
        const int v = value(c);
        // Padding and line breaks are skipped, so bits left over at the end are dropped.
        if (v < 0)
            continue;
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return bytes;
}

// The JSON body of an HTTP answer.
std::optional<qorvrtest::JsonValue> JsonBody(const std::string& answer)
{
    // The blank line ends the HTTP header; the 4 added below steps over its two CRLF pairs.
    const size_t start = answer.find("\r\n\r\n");
    if (start == std::string::npos)
        return std::nullopt;
    return qorvrtest::ParseJson(answer.substr(start + 4));
}

} // namespace

std::string HeadlessBrowser::Executable()
{
    const char* chosen = std::getenv("QORVR_CHROMIUM");
    const std::string path = chosen && *chosen ? chosen : "/usr/bin/chromium";
    // A chosen path that cannot be executed gives empty too, with no fall back to the default.
    return ::access(path.c_str(), X_OK) == 0 ? path : "";
}

HeadlessBrowser::~HeadlessBrowser()
{
    // The process goes first, since a running browser still writes into its profile.
    if (_process.IsRunning()) {
        _process.Signal(SIGTERM);
        if (!_process.WaitForExit(std::chrono::seconds(20)))
            _process.Kill();
    }
    if (!_profile.empty()) {
        // The error_code overload reports failures instead of throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(_profile, ignored);
    }
}

int HeadlessBrowser::DevToolsPort()
{
    std::istringstream lines(ReadFile(_profile + "/DevToolsActivePort"));
    // A file not yet written leaves -1 here, so callers wait for a port above 0.
    int port = -1;
    lines >> port;
    return port;
}

bool HeadlessBrowser::Open(const std::string& url, std::string* error)
{
    // mkdtemp replaces the X's in place, hence a writable array and not a literal.
    char profile[] = "/tmp/qorvr-web-chromium-XXXXXX";
    if (!::mkdtemp(profile)) {
        *error = "cannot make a profile folder";
        return false;
    }
    // Kept at once, so the destructor removes the folder even when a later step fails.
    _profile = profile;
    std::vector<std::string> arguments = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                          "--disable-background-networking", "--disable-component-update",
                                          "--disable-sync", "--disable-extensions", "--window-size=1400,900",
                                          "--remote-debugging-port=0", "--user-data-dir=" + _profile};
    if (::geteuid() == 0)
        arguments.push_back("--no-sandbox"); // Chromium refuses to run as root with its sandbox
    arguments.push_back(url);
    if (!_process.Start(Executable(), arguments)) {
        *error = "cannot start " + Executable();
        return false;
    }
    // Port 0 lets Chromium pick a free port, which it writes into the profile. An early exit also
    // ends the wait, so the port is checked again to tell the two apart.
    if (!qorvrtest::WaitUntil([&] { return DevToolsPort() > 0 || !_process.IsRunning(); }, std::chrono::seconds(60)) ||
        DevToolsPort() <= 0) {
        *error = "the browser told no DevTools port: " + _process.Stderr();
        return false;
    }
    const int port = DevToolsPort();
    std::string target;
    qorvrtest::WaitUntil([&] {
        std::optional<qorvrtest::JsonValue> list =
            JsonBody(RawExchange(port, "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        if (!list)
            return false;
        for (const qorvrtest::JsonValue& entry : list->items) {
            const qorvrtest::JsonValue* type = entry.Find("type");
            const qorvrtest::JsonValue* socket = entry.Find("webSocketDebuggerUrl");
            if (type && type->text == "page" && socket) {
                const size_t path = socket->text.find("/devtools/");
                target = path == std::string::npos ? "" : socket->text.substr(path);
                return !target.empty();
            }
        }
        return false;
    });
    // The wait's own result is not needed: target stays empty unless a page was found.
    if (target.empty()) {
        *error = "the browser lists no page";
        return false;
    }
    _devtools.SetReadLimit(64 << 20); // screenshots
    if (!_devtools.Connect(port, target)) {
        *error = "cannot reach the page's DevTools endpoint";
        return false;
    }
    return true;
}

// Sends one command; its result object as JSON text, skipping the events
// that come between.
std::optional<std::string> HeadlessBrowser::Call(const std::string& method, const std::string& params)
{
    const int id = _nextId++;
    if (!_devtools.Send("{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
                        "}"))
        return std::nullopt;
    for (;;) {
        // The 30 seconds bound each read, not the whole call; every event starts them anew.
        std::optional<std::string> message = _devtools.Read(std::chrono::seconds(30));
        if (!message)
            return std::nullopt;
        std::optional<qorvrtest::JsonValue> parsed = qorvrtest::ParseJson(*message);
        const qorvrtest::JsonValue* answerId = parsed ? parsed->Find("id") : nullptr;
        // Events carry no id, so they fall through to the next read. The whole message is
        // returned, and callers look up "result" themselves.
        if (answerId && answerId->number == id)
            return message;
    }
}

std::optional<std::string> HeadlessBrowser::EvaluateString(const std::string& expression)
{
    std::string quoted = "\"";
    for (char c : expression) {
        // Quotes and backslashes would otherwise end or alter the JSON string: a"b is sent as
        // a\"b.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += "\"";
    std::optional<std::string> answer =
        Call("Runtime.evaluate", "{\"expression\":" + quoted + ",\"returnByValue\":true}");
    if (!answer)
        return std::nullopt;
    std::optional<qorvrtest::JsonValue> parsed = qorvrtest::ParseJson(*answer);
    const qorvrtest::JsonValue* result = parsed ? parsed->Find("result") : nullptr;
    // The outer "result" belongs to the protocol's answer, the inner one describes the evaluated
    // value.
    const qorvrtest::JsonValue* inner = result ? result->Find("result") : nullptr;
    const qorvrtest::JsonValue* value = inner ? inner->Find("value") : nullptr;
    if (!value || value->type != qorvrtest::JsonValue::Type::String)
        return std::nullopt;
    return value->text;
}

bool HeadlessBrowser::Screenshot(const std::string& path)
{
    std::optional<std::string> answer = Call("Page.captureScreenshot", "{\"format\":\"png\"}");
    std::optional<qorvrtest::JsonValue> parsed = answer ? qorvrtest::ParseJson(*answer) : std::nullopt;
    const qorvrtest::JsonValue* result = parsed ? parsed->Find("result") : nullptr;
    const qorvrtest::JsonValue* data = result ? result->Find("data") : nullptr;
    // Also reached when the call failed or its answer did not parse, as each lookup passes null
    // on; no file is created then.
    if (!data)
        return false;
    std::ofstream out(path, std::ios::binary);
    out << Base64Decode(data->text);
    return static_cast<bool>(out);
}

} // namespace qorvrwebtest
