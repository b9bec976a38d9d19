// qorvr-web in a real headless Chromium, against a broker and simulated
// daemons: the devices and kinds listed, the Counter plotted as it rises, a
// killed daemon shown lost, a new one shown without a reload.

#include "WebViewer.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

using qorvrtest::ChildProcess;
using qorvrtest::JsonValue;
using qorvrtest::WaitUntil;
using qorvrwebtest::FindDevice;
using qorvrwebtest::HeadlessBrowser;
using qorvrwebtest::KindReference;
using qorvrwebtest::ListsKind;
using qorvrwebtest::WebViewer;

namespace {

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

// Why the browser tests cannot run here, or empty when they can.
std::string WhyNoBrowser()
{
    if (HeadlessBrowser::Executable().empty())
        return "no Chromium at /usr/bin/chromium (or QORVR_CHROMIUM): install Debian's chromium "
               "(scripts/install-deps) to run the browser test";
    if (!std::filesystem::exists(std::string(QORVR_WEB_PAGE_DIR) + "/uPlot.iife.min.js"))
        return "the charting library was not vendored (npm missing or offline at build time): "
               "the page has no plots to check";
    return "";
}

// The broker, qorvr-web and the browser on its page, for each test; the
// test is skipped with the reason when the browser cannot run.
class QorvrWebBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = WhyNoBrowser(); !why.empty())
            GTEST_SKIP() << why;
        std::string error;
        ASSERT_TRUE(viewer.Start(&error)) << error;
    }

    WebViewer viewer;
};

} // namespace

TEST_F(QorvrWebBrowser, ThePageFollowsTheDevicesLive)
{
    qorvrtest::SimulatedDevices& devices = viewer.Devices();
    ChildProcess& web = viewer.Web();
    HeadlessBrowser& browser = viewer.Browser();

    // A daemon started under the open page: it and its kinds are listed.
    ChildProcess* first = devices.StartDaemon("SimA", "200");
    ASSERT_NE(nullptr, first) << devices.Output();
    std::optional<JsonValue> snapshot;
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = viewer.Snapshot();
        const JsonValue* device = snapshot ? FindDevice(*snapshot, "SimA") : nullptr;
        return device && ListsKind(*device, "Counter#1") && ListsKind(*device, "Tracker#1") &&
               ListsKind(*device, "Buttons#1");
    })) << web.Stderr() << browser.Output();
    EXPECT_TRUE(snapshot->Find("charts")->boolean);
    EXPECT_TRUE(snapshot->Find("foreign")->items.empty()) << "the page loaded files from elsewhere: it must work offline";
    const int counter = KindReference(*FindDevice(*snapshot, "SimA"), "Counter#1");

    // The plotted Counter rises.
    int points = 0;
    std::optional<double> before;
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = viewer.Snapshot();
        before = snapshot ? PlottedValue(*snapshot, counter, &points) : std::nullopt;
        return before.has_value();
    }));
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = viewer.Snapshot();
        std::optional<double> now = snapshot ? PlottedValue(*snapshot, counter, &points) : std::nullopt;
        return now && *now > *before && points > 1;
    })) << "before " << *before << ", page: " << browser.EvaluateString("JSON.stringify(qorvrView.snapshot())").value_or("?");

    // The Counter's tick box stays the same element while batches come (one
    // replaced at every batch would lose a click), and unticking it removes
    // the plot.
    const std::string tickBox = "document.querySelector('tr[data-ref=\"" + std::to_string(counter) + "\"] input')";
    viewer.EvaluateJson("(window.counterTick = " + tickBox + ", qorvrView.snapshot().batches)");
    const double batchesThen = snapshot->Find("batches")->number;
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = viewer.Snapshot();
        return snapshot && snapshot->Find("batches")->number > batchesThen + 3;
    }));
    std::optional<JsonValue> same = viewer.EvaluateJson("window.counterTick === " + tickBox);
    EXPECT_TRUE(same && same->boolean) << "the tick box was replaced by a batch";
    viewer.EvaluateJson("(window.counterTick.click(), 0)");
    EXPECT_TRUE(WaitUntil([&] {
        snapshot = viewer.Snapshot();
        return snapshot && !PlottedValue(*snapshot, counter, &points);
    })) << "unticked, the Counter is still plotted";

    // A new daemon appears without a reload; the killed one is shown lost.
    ASSERT_NE(nullptr, devices.StartDaemon("SimB", "100")) << devices.Output();
    first->Kill();
    ASSERT_TRUE(WaitUntil([&] {
        snapshot = viewer.Snapshot();
        const JsonValue* lost = snapshot ? FindDevice(*snapshot, "SimA") : nullptr;
        const JsonValue* added = snapshot ? FindDevice(*snapshot, "SimB") : nullptr;
        return lost && lost->Find("lost")->boolean && lost->Find("shownLost")->boolean && added &&
               !added->Find("lost")->boolean && ListsKind(*added, "Counter#1");
    })) << web.Stderr();

    const std::string shot = ArtefactPath("qorvr-web.png");
    EXPECT_TRUE(browser.Screenshot(shot)) << shot;
    std::printf("screenshot: %s\n", shot.c_str());
}

// At 1000 events/s of a kind, every sample reaches the page: the Counter's
// values there are consecutive (no time limit on how fast: only that none
// is lost on the way from the host to the plot).
TEST_F(QorvrWebBrowser, ThePageGetsEverySampleAtAThousandPerSecond)
{
    ASSERT_NE(nullptr, viewer.Devices().StartDaemon("Fast", "1000", {"--kinds", "counter"})) << viewer.Devices().Output();
    int counter = -1;
    ASSERT_TRUE(WaitUntil([&] {
        std::optional<JsonValue> snapshot = viewer.Snapshot();
        const JsonValue* device = snapshot ? FindDevice(*snapshot, "Fast") : nullptr;
        counter = device ? KindReference(*device, "Counter#1") : -1;
        return counter >= 0;
    })) << viewer.Web().Stderr();
    viewer.EvaluateJson("qorvrView.tick([" + std::to_string(counter) + "])");
    viewer.EvaluateJson("qorvrView.startMeasure(null)");

    constexpr double kSamples = 3000;
    std::optional<JsonValue> kind;
    ASSERT_TRUE(WaitUntil([&] {
        std::optional<JsonValue> report = viewer.EvaluateJson("qorvrView.measure()");
        const JsonValue* kinds = report ? report->Find("kinds") : nullptr;
        for (const JsonValue& entry : kinds ? kinds->items : std::vector<JsonValue>{})
            if (static_cast<int>(entry.Find("ref")->number) == counter)
                kind = entry;
        return kind && kind->Find("received")->number >= kSamples;
    }, std::chrono::seconds(120))) << "received so far: " << (kind ? kind->Find("received")->number : 0);
    EXPECT_EQ(0, kind->Find("lost")->number) << "samples the host counted never reached the page";
    EXPECT_EQ(0, kind->Find("missing")->number) << "Counter values skipped on the way to the page";
    EXPECT_EQ(0, kind->Find("restarts")->number);
}
