// qorvr-web in a real headless Chromium, against a broker and simulated
// daemons: the devices and kinds listed, the Counter plotted as it rises, a
// killed daemon shown lost, a new one shown without a reload.

#include "HeadlessBrowser.h"

#include "ChildProcess.h"
#include "JsonValue.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;
using qorvrtest::SimulatedDevices;
using qorvrtest::WaitUntil;
using qorvrwebtest::HeadlessBrowser;

namespace {

// What the page shows now (window.qorvrView.snapshot()).
std::optional<JsonValue> Snapshot(HeadlessBrowser& browser)
{
    std::optional<std::string> text = browser.EvaluateString(
        "typeof qorvrView === 'undefined' ? '' : JSON.stringify(qorvrView.snapshot())");
    return text ? qorvrtest::ParseJson(*text) : std::nullopt;
}

const JsonValue* Device(const JsonValue& snapshot, const std::string& name)
{
    const JsonValue* devices = snapshot.Find("devices");
    if (!devices)
        return nullptr;
    // The list itself, not a copy of it: the device returned points into it.
    for (const JsonValue& device : devices->items)
        if (device.Find("name") && device.Find("name")->text == name)
            return &device;
    return nullptr;
}

bool ListsKind(const JsonValue& device, const std::string& kind)
{
    for (const JsonValue& entry : device.Find("kinds")->items)
        if (entry.Find("kind")->text == kind)
            return true;
    return false;
}

int KindReference(const JsonValue& device, const std::string& kind)
{
    for (const JsonValue& entry : device.Find("kinds")->items)
        if (entry.Find("kind")->text == kind)
            return static_cast<int>(entry.Find("ref")->number);
    return -1;
}

// The last value the page plotted for the kind, with how many points it shows.
std::optional<double> PlottedValue(const JsonValue& snapshot, int reference, int* points)
{
    for (const JsonValue& view : snapshot.Find("views")->items)
        if (static_cast<int>(view.Find("ref")->number) == reference && view.Find("type")->text == "plot" &&
            !view.Find("last")->items.empty()) {
            *points = static_cast<int>(view.Find("points")->number);
            return view.Find("last")->items[0].number;
        }
    return std::nullopt;
}

// Where test artefacts go: beside the build's programs.
std::string ArtefactPath(const std::string& name)
{
    const std::string folder = std::string(QORVR_BIN_DIR) + "/../test-artefacts";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

} // namespace

TEST(QorvrWebBrowser, ThePageFollowsTheDevicesLive)
{
    if (HeadlessBrowser::Executable().empty())
        GTEST_SKIP() << "no Chromium at /usr/bin/chromium (or QORVR_CHROMIUM): install Debian's chromium "
                        "(scripts/install-deps) to run the browser test";
    if (!std::filesystem::exists(std::string(QORVR_WEB_PAGE_DIR) + "/uPlot.iife.min.js"))
        GTEST_SKIP() << "the charting library was not vendored (npm missing or offline at build time): "
                        "the page has no plots to check";
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();

    ChildProcess web;
    ASSERT_TRUE(web.Start("qorvr-web", {"--port", std::to_string(devices.BrokerPort()), "--listen", "127.0.0.1:0"},
                          {{"QORVRFollowPeriod", "1000"}}));
    std::optional<std::string> opened = web.WaitForStdoutLine("qorvr-web: open http://");
    ASSERT_TRUE(opened.has_value()) << web.Stderr();
    const size_t start = opened->find("http://");
    const std::string url = opened->substr(start, opened->find(' ', start) - start);

    HeadlessBrowser browser;
    std::string error;
    ASSERT_TRUE(browser.Open(url, &error)) << error;
    ASSERT_TRUE(WaitUntil([&] {
        std::optional<JsonValue> shown = Snapshot(browser);
        return shown && shown->Find("batches")->number > 0;
    }, std::chrono::seconds(60))) << browser.Output();

    // A daemon started under the open page: it and its kinds are listed.
    ChildProcess* first = devices.StartDaemon("SimA", "200");
    ASSERT_NE(nullptr, first) << devices.Output();
    std::optional<JsonValue> snapshot;
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = Snapshot(browser);
        const JsonValue* device = snapshot ? Device(*snapshot, "SimA") : nullptr;
        return device && ListsKind(*device, "Counter#1") && ListsKind(*device, "Tracker#1") &&
               ListsKind(*device, "Buttons#1");
    })) << web.Stderr() << browser.Output();
    EXPECT_TRUE(snapshot->Find("charts")->boolean);
    const int counter = KindReference(*Device(*snapshot, "SimA"), "Counter#1");

    // The plotted Counter rises.
    int points = 0;
    std::optional<double> before;
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = Snapshot(browser);
        before = snapshot ? PlottedValue(*snapshot, counter, &points) : std::nullopt;
        return before.has_value();
    }));
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = Snapshot(browser);
        std::optional<double> now = snapshot ? PlottedValue(*snapshot, counter, &points) : std::nullopt;
        return now && *now > *before && points > 1;
    })) << "before " << *before << ", page: " << browser.EvaluateString("JSON.stringify(qorvrView.snapshot())").value_or("?");

    // A new daemon appears without a reload; the killed one is shown lost.
    ASSERT_NE(nullptr, devices.StartDaemon("SimB", "100")) << devices.Output();
    first->Kill();
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = Snapshot(browser);
        const JsonValue* lost = snapshot ? Device(*snapshot, "SimA") : nullptr;
        const JsonValue* added = snapshot ? Device(*snapshot, "SimB") : nullptr;
        return lost && lost->Find("lost")->boolean && lost->Find("shownLost")->boolean && added &&
               !added->Find("lost")->boolean && ListsKind(*added, "Counter#1");
    })) << web.Stderr();

    const std::string shot = ArtefactPath("qorvr-web.png");
    EXPECT_TRUE(browser.Screenshot(shot)) << shot;
    std::printf("screenshot: %s\n", shot.c_str());
}
