// qorvr-web and its page in a headless browser, for the tests and the bench.

#include "WebViewer.h"

#include "WaitUntil.h"

#include <chrono>

namespace qorvrwebtest {

// Brings up a broker, then qorvr-web pointed at the broker's port, then a browser on the URL that
// qorvr-web prints; each step needs what the one before it gave. Start succeeds only once a
// snapshot of the page reports a batch. Values come from the page through EvaluateJson, and
// FindDevice and KindReference look things up in the parsed snapshot.
bool WebViewer::Start(std::string* error)
{
    if (!_devices.StartBroker()) {
        *error = "the broker did not start: " + _devices.Output();
        return false;
    }
    if (!_web.Start("qorvr-web", {"--port", std::to_string(_devices.BrokerPort()), "--listen", "127.0.0.1:0"},
                    {{"QORVRFollowPeriod", "1000"}})) {
        *error = "cannot start qorvr-web";
        return false;
    }
    std::optional<std::string> opened = _web.WaitForStdoutLine("qorvr-web: open http://");
    if (!opened) {
        *error = "qorvr-web told no URL: " + _web.Stderr();
        return false;
    }
    const size_t start = opened->find("http://");
    // The URL ends at the next space. Without one, the length is still larger than what is left,
    // and substr stops at the line's end.
    const std::string url = opened->substr(start, opened->find(' ', start) - start);
    if (!_browser.Open(url, error))
        return false;
    const bool batched = qorvrtest::WaitUntil([&] {
        std::optional<qorvrtest::JsonValue> shown = Snapshot();
        return shown && shown->Find("batches") && shown->Find("batches")->number > 0;
    }, std::chrono::seconds(60));
    if (!batched)
        *error = "the page got no batch: " + _browser.Output();
    return batched;
}

std::optional<qorvrtest::JsonValue> WebViewer::EvaluateJson(const std::string& expression)
{
    // A throw and an undefined value both become the empty string, which no JSON text is, so a
    // null from the page remains distinct as "null".
    std::optional<std::string> text = _browser.EvaluateString(
        "(() => { try { const v = (" + expression + "); return v === undefined ? '' : JSON.stringify(v); } "
        "catch (e) { return ''; } })()");
    return text && !text->empty() ? qorvrtest::ParseJson(*text) : std::nullopt;
}

std::optional<qorvrtest::JsonValue> WebViewer::Snapshot()
{
    // typeof does not throw on an undeclared name, so polling before the page's script has run
    // gives nothing.
    return EvaluateJson("typeof qorvrView === 'undefined' ? undefined : qorvrView.snapshot()");
}

const qorvrtest::JsonValue* FindDevice(const qorvrtest::JsonValue& snapshot, const std::string& name)
{
    const qorvrtest::JsonValue* devices = snapshot.Find("devices");
    if (!devices)
        return nullptr;
    for (const qorvrtest::JsonValue& device : devices->items)
        if (device.Find("name") && device.Find("name")->text == name)
            return &device;
    return nullptr;
}

bool ListsKind(const qorvrtest::JsonValue& device, const std::string& kind)
{
    // Reference 0 counts as listed; only negative means absent.
    return KindReference(device, kind) >= 0;
}

int KindReference(const qorvrtest::JsonValue& device, const std::string& kind)
{
    for (const qorvrtest::JsonValue& entry : device.Find("kinds")->items)
        if (entry.Find("kind")->text == kind)
            return static_cast<int>(entry.Find("ref")->number);
    return -1;
}

} // namespace qorvrwebtest
