#pragma once

// qorvr-web against a broker of its own, with its page open in a headless
// Chromium: what the browser test and the page's benchmark both start.

#include "ChildProcess.h"
#include "HeadlessBrowser.h"
#include "JsonValue.h"
#include "SimulatedDevices.h"

#include <optional>
#include <string>

namespace qorvrwebtest {

class WebViewer {
public:
    // The broker, qorvr-web on a free port (the broker asked again every
    // second) and the browser on its page, once the page has its first
    // batch. False with the reason when any of them cannot start.
    bool Start(std::string* error);

    qorvrtest::SimulatedDevices& Devices() { return _devices; }
    qorvrtest::ChildProcess& Web() { return _web; }
    HeadlessBrowser& Browser() { return _browser; }

    // The value of a page expression, given as JSON (JSON.stringify of it);
    // nothing when it failed or gave undefined.
    std::optional<qorvrtest::JsonValue> EvaluateJson(const std::string& expression);
    // What the page shows now (qorvrView.snapshot()).
    std::optional<qorvrtest::JsonValue> Snapshot();

private:
    // Declared first, destroyed last: the browser goes before the server
    // and the server before the broker.
    qorvrtest::SimulatedDevices _devices;
    qorvrtest::ChildProcess _web;
    HeadlessBrowser _browser;
};

// The device of that name in a snapshot (pointing into it), or null.
const qorvrtest::JsonValue* FindDevice(const qorvrtest::JsonValue& snapshot, const std::string& name);
// Whether the snapshot's device lists the kind ("Counter#1").
bool ListsKind(const qorvrtest::JsonValue& device, const std::string& kind);
// The kind's reference, -1 when the device does not list it.
int KindReference(const qorvrtest::JsonValue& device, const std::string& kind);

} // namespace qorvrwebtest
