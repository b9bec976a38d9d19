#include "ApiTestHost.h"

#include "ChildProcess.h"
#include "TraceCapture.h"
#include "WireTokens.h"

#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

using apitest::ApiTestHost;

namespace {

// What a callback saw of each event, copied out of the views.
struct Seen {
    std::string device, kind;
    int number, ref, counter;
    long id;
    qorvr::Event::Clock::time_point time;
};

Seen CopyOf(const qorvr::Event& event)
{
    return {std::string(event.device()), std::string(event.kind()), event.number(), event.ref(),
            event.ints().empty() ? -1 : event.ints()[0], event.id(), event.time()};
}

} // namespace

TEST_F(ApiTestHost, DevicesAreListedWithTheirKindsAndWhereTheirDaemonsListen)
{
    StartDaemon("Counting", "0", "counter");
    StartDaemon("Moving", "0", "tracker,buttons");
    MakeHost();
    ASSERT_TRUE(host->status());
    ASSERT_TRUE(host->ping_broker());

    std::vector<qorvr::Device> devices = host->devices();
    ASSERT_EQ(2u, devices.size());
    for (const qorvr::Device& device : devices) {
        EXPECT_EQ("localhost", device.host()) << device.name();
        EXPECT_GT(device.port(), 0) << device.name();
        std::vector<std::string> kinds;
        for (const qorvr::Kind& kind : device.kinds())
            kinds.push_back(kind.name + "#" + std::to_string(kind.number));
        if (device.name() == "Counting")
            EXPECT_EQ((std::vector<std::string>{"LOST#1", "Counter#1"}), kinds);
        else
            EXPECT_EQ((std::vector<std::string>{"LOST#1", "Tracker#1", "Buttons#1"}), kinds) << device.name();
    }
    qorvr::Result<qorvr::Kind> tracker = host->find("Moving", "Tracker");
    ASSERT_TRUE(tracker);
    EXPECT_EQ("Tracker", tracker->name);
}

// Each kind tells the counts of values its daemon declared (the simulated
// daemon's shapes); the host's own "LOST" carries none. find agrees with the
// list.
TEST_F(ApiTestHost, KindsCarryTheCountsTheirDaemonDeclared)
{
    StartDaemon("Everything", "0", "tracker,buttons,counter");
    MakeHost();
    struct Case {
        const char* kind;
        int ints, bools, doubles;
    };
    const Case cases[] = {{"LOST", 0, 0, 0}, {"Tracker", 0, 0, 7}, {"Buttons", 0, 2, 0}, {"Counter", 1, 0, 0}};
    std::vector<qorvr::Device> devices = host->devices();
    ASSERT_EQ(1u, devices.size());
    const std::vector<qorvr::Kind>& kinds = devices[0].kinds();
    ASSERT_EQ(std::size(cases), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.kind, kinds[i].name);
        EXPECT_EQ(c.ints, kinds[i].shape.ints);
        EXPECT_EQ(c.bools, kinds[i].shape.bools);
        EXPECT_EQ(c.doubles, kinds[i].shape.doubles);
        qorvr::Result<qorvr::Kind> found = host->find("Everything", c.kind);
        ASSERT_TRUE(found);
        EXPECT_EQ(kinds[i].ref, found->ref);
        EXPECT_EQ(c.ints, found->shape.ints);
        EXPECT_EQ(c.bools, found->shape.bools);
        EXPECT_EQ(c.doubles, found->shape.doubles);
    }
}

// One error per cause, from find, on and stream alike.
TEST_F(ApiTestHost, AKindThatCannotBeFoundSaysWhy)
{
    StartDaemon("Counting", "0", "counter");
    MakeHost();
    struct Case {
        const char* device;
        const char* kind;
        int number;
        qorvr::Error error;
    };
    const Case cases[] = {{"Nobody", "Counter", 1, qorvr::Error::unknown_device},
                          {"Counting", "Tracker", 1, qorvr::Error::unknown_kind},
                          {"Counting", "Counter", 2, qorvr::Error::unknown_kind}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + "/" + c.kind + "#" + std::to_string(c.number));
        qorvr::Result<qorvr::Kind> found = host->find(c.device, c.kind, c.number);
        ASSERT_FALSE(found);
        EXPECT_EQ(c.error, found.error());
        qorvr::Result<qorvr::Subscription> subscribed =
            host->on(c.device, c.kind, [](std::span<const qorvr::Event>) {}, {.number = c.number});
        ASSERT_FALSE(subscribed);
        EXPECT_EQ(c.error, subscribed.error());
        EXPECT_EQ(c.error, host->stream(c.device, c.kind, c.number).error());
    }
    EXPECT_FALSE(qorvr::message(qorvr::Error::unknown_kind).empty());
}

// The unpaced daemon's counters arrive all, in order, as views that carry
// the kind, the device and increasing stamps and identifiers.
TEST_F(ApiTestHost, EveryCounterReachesTheCallbackInOrder)
{
    StartDaemon("Counting", "0", "counter");
    MakeHost();
    const int reference = host->find("Counting", "Counter").value().ref;
    std::vector<Seen> seen;
    auto subscription = host->on("Counting", "Counter", [&](std::span<const qorvr::Event> events) {
        for (const qorvr::Event& event : events) {
            EXPECT_EQ(1u, event.ints().size());
            EXPECT_TRUE(event.bools().empty() && event.doubles().empty());
            seen.push_back(CopyOf(event));
        }
    });
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(Pump([&] { return seen.size() >= 3000; })) << seen.size();
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(static_cast<int>(i) + 1, seen[i].counter);
        ASSERT_EQ("Counting", seen[i].device);
        ASSERT_EQ("Counter", seen[i].kind);
        ASSERT_EQ(1, seen[i].number);
        ASSERT_EQ(reference, seen[i].ref);
        if (i > 0) {
            ASSERT_LT(seen[i - 1].time, seen[i].time);
        }
    }
    // A burst taken in one read is stamped a microsecond apart (stamps are
    // strictly increasing), so the newest stamp may run a little ahead.
    const auto age = qorvr::Event::Clock::now() - seen.back().time;
    EXPECT_GT(age, -std::chrono::seconds(1));
    EXPECT_LT(age, std::chrono::minutes(1)) << "stamps on the monotonic clock of steady_clock";
}

// A subscription that ends inside its own callback gets no further call; a
// moved one still holds; one that outlives its host does nothing.
TEST_F(ApiTestHost, SubscriptionsEndWhenTheirHandlesGo)
{
    StartDaemon("Counting", "0", "counter");
    StartDaemon("Moving", "0", "tracker,buttons");
    MakeHost();
    int selfEndingCalls = 0;
    qorvr::Subscription selfEnding;
    auto made = host->on("Counting", "Counter", [&](std::span<const qorvr::Event>) {
        ++selfEndingCalls;
        selfEnding.reset();
    });
    ASSERT_TRUE(made);
    selfEnding = std::move(made).value();
    int trackerEvents = 0;
    qorvr::Subscription moved = host->on("Moving", "Tracker", [&](std::span<const qorvr::Event> events) {
                                         trackerEvents += static_cast<int>(events.size());
                                     }).value();
    qorvr::Subscription tracker = std::move(moved);
    EXPECT_FALSE(moved);
    ASSERT_TRUE(Pump([&] { return selfEndingCalls == 1 && trackerEvents > 0; }));
    const int later = trackerEvents + 200;
    ASSERT_TRUE(Pump([&] { return trackerEvents >= later; }));
    EXPECT_EQ(1, selfEndingCalls);
    EXPECT_FALSE(selfEnding);

    host.reset();
    tracker.reset(); // the host is gone: nothing to do, nothing to touch
    EXPECT_FALSE(tracker);
}

// The subscription added last has the focus of a kind; the other is told it
// lost it and gets nothing until the newer one goes.
TEST_F(ApiTestHost, FocusGoesToTheNewestSubscriptionAndBack)
{
    StartDaemon("Counting", "0", "counter");
    MakeHost();
    int olderEvents = 0, newerEvents = 0;
    std::vector<bool> olderFocus;
    auto older = host->on(
        "Counting", "Counter", [&](std::span<const qorvr::Event> events) { olderEvents += static_cast<int>(events.size()); },
        {.on_focus = [&](bool hasFocus) { olderFocus.push_back(hasFocus); }});
    ASSERT_TRUE(older);
    ASSERT_TRUE(Pump([&] { return olderEvents > 0; }));
    {
        auto newer = host->on("Counting", "Counter", [&](std::span<const qorvr::Event> events) {
            newerEvents += static_cast<int>(events.size());
        });
        ASSERT_TRUE(newer);
        EXPECT_EQ(qorvr::Error::bad_argument, host->link_focus(*older, qorvr::Subscription{}).error());
        ASSERT_TRUE(Pump([&] { return newerEvents > 100 && !olderFocus.empty(); }));
        EXPECT_EQ(std::vector<bool>{false}, olderFocus);
        const int olderBefore = olderEvents;
        const int newerLater = newerEvents + 100;
        ASSERT_TRUE(Pump([&] { return newerEvents >= newerLater; }));
        EXPECT_EQ(olderBefore, olderEvents);
    }
    const int olderLater = olderEvents + 100;
    ASSERT_TRUE(Pump([&] { return olderEvents >= olderLater; }));
    EXPECT_EQ((std::vector<bool>{false, true}), olderFocus);
}

// An exception out of a callback is reported, and the dispatch goes on.
TEST_F(ApiTestHost, AnExceptionOutOfACallbackIsReportedAndTheLoopGoesOn)
{
    StartDaemon("Counting", "0", "counter");
    MakeHost();
    qorvrtest::TraceCapture trace(false);
    int calls = 0;
    auto subscription = host->on("Counting", "Counter", [&](std::span<const qorvr::Event>) {
        if (++calls == 1)
            throw std::runtime_error("sensor on fire");
    });
    ASSERT_TRUE(Pump([&] { return calls >= 5; }));
    EXPECT_EQ(1, trace.Count("API", "An exception left an event callback: sensor on fire"));
}

// A stream made on a thread of its own is polled there, with the events in
// order, while the main thread runs the loop; another thread may not poll it.
// (Like the classic event iterator, a stream that polls less often than the
// loop cleans may miss events: the order is checked, not the count.)
TEST_F(ApiTestHost, AStreamIsPolledOnTheThreadThatMadeIt)
{
    StartDaemon("Counting", "0", "counter");
    MakeHost();
    std::atomic<int> polled{0};
    std::atomic<bool> inOrder{true};
    std::optional<qorvr::Stream> handedOver;
    std::thread poller([&] {
        qorvr::Result<qorvr::Stream> stream = host->stream("Counting", "Counter");
        if (!stream)
            return;
        int last = 0;
        qorvrtest::WaitUntil([&] {
            for (const qorvr::Event& event : stream->poll().value()) {
                if (event.ints()[0] <= last)
                    inOrder = false;
                last = event.ints()[0];
                ++polled;
            }
            return polled.load() >= 2000;
        });
        handedOver.emplace(std::move(stream).value());
    });
    ASSERT_TRUE(Pump([&] { return polled.load() >= 2000; })) << polled.load();
    poller.join();
    EXPECT_TRUE(inOrder.load());
    ASSERT_TRUE(handedOver.has_value());
    EXPECT_EQ(qorvr::Error::wrong_thread, handedOver->poll().error());
    handedOver.reset();
}

// stop() from any thread ends run(); run_for ends by itself.
TEST_F(ApiTestHost, TheLoopRunsUntilStoppedOrForItsTime)
{
    MakeHost();
    EXPECT_GE(host->wake_fd(), 0);
    host->run_for(std::chrono::milliseconds(50));
    std::thread stopper([&] { host->stop(7); });
    EXPECT_EQ(7, host->run());
    stopper.join();
    // The stop was consumed: the next run_for runs its time.
    const auto start = std::chrono::steady_clock::now();
    host->run_for(std::chrono::milliseconds(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

namespace {

// The changes a watcher heard, as "+Name", "-Name" (lost) and "=Name" (back).
std::function<void(const qorvr::DeviceChange&)> NoteChangesIn(std::vector<std::string>& changes)
{
    return [&changes](const qorvr::DeviceChange& change) {
        const char* sign = change.kind == qorvr::DeviceChange::Kind::added  ? "+"
                           : change.kind == qorvr::DeviceChange::Kind::lost ? "-"
                                                                            : "=";
        changes.push_back(sign + change.device);
    };
}

} // namespace

// Without following, rebuild() finds the changes; a watch that ends hears no more.
TEST_F(ApiTestHost, ARebuildTellsTheDevicesThatCameAndWent)
{
    StartDaemon("Counting", "0", "counter");
    MakeHost({.follow_period = std::chrono::milliseconds(0)});
    std::vector<std::string> changes;
    qorvr::Subscription watch = host->on_devices_changed(NoteChangesIn(changes));
    ASSERT_TRUE(watch);
    ASSERT_TRUE(host->rebuild());
    EXPECT_TRUE(changes.empty());
    qorvrtest::ChildProcess* later = devices.StartDaemon("Later", "0", {"--kinds", "counter"});
    ASSERT_NE(nullptr, later) << devices.Output();
    ASSERT_TRUE(host->rebuild());
    EXPECT_EQ(std::vector<std::string>{"+Later"}, changes);
    ASSERT_TRUE(later->Signal(SIGTERM));
    ASSERT_TRUE(later->WaitForExit());
    ASSERT_TRUE(host->rebuild());
    EXPECT_EQ((std::vector<std::string>{"+Later", "-Later"}), changes);
    watch.reset();
    ASSERT_NE(nullptr, devices.StartDaemon("Again", "0", {"--kinds", "counter"}));
    ASSERT_TRUE(host->rebuild());
    EXPECT_EQ(2u, changes.size());
}

// A subscription made ahead of its device gets the device's events once it
// is listed, with the device's name.
TEST_F(ApiTestHost, ASubscriptionCanAwaitItsDevice)
{
    MakeHost({.follow_period = std::chrono::milliseconds(50)});
    std::vector<Seen> seen;
    auto early = host->on(
        "Later", "Counter",
        [&](std::span<const qorvr::Event> events) {
            for (const qorvr::Event& event : events)
                seen.push_back(CopyOf(event));
        },
        {.await_device = true});
    ASSERT_TRUE(early);
    ASSERT_NE(nullptr, devices.StartDaemon("Later", "0", {"--kinds", "counter"})) << devices.Output();
    ASSERT_TRUE(Pump([&] { return seen.size() >= 100; }));
    EXPECT_EQ("Later", seen.front().device);
    EXPECT_EQ("Counter", seen.front().kind);
    EXPECT_EQ(1, seen.front().counter);
}

// By default the host follows the devices by itself, on its loop.
TEST_F(ApiTestHost, TheLoopTellsTheDevicesThatComeAndGo)
{
    MakeHost({.follow_period = std::chrono::milliseconds(50)});
    std::vector<std::string> changes;
    qorvr::Subscription watch = host->on_devices_changed(NoteChangesIn(changes));
    qorvrtest::ChildProcess* later = devices.StartDaemon("Later", "0", {"--kinds", "counter"});
    ASSERT_NE(nullptr, later) << devices.Output();
    ASSERT_TRUE(Pump([&] { return !changes.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"+Later"}, changes);
    ASSERT_TRUE(later->Signal(SIGTERM));
    ASSERT_TRUE(Pump([&] { return changes.size() >= 2; }));
    EXPECT_EQ((std::vector<std::string>{"+Later", "-Later"}), changes);
}

// The broker option names the broker, its port winning over the
// environment's; an address that is none is refused.
TEST_F(ApiTestHost, TheBrokerOptionNamesTheBrokerAndItsPort)
{
    StartDaemon("Counting", "0", "counter");
    int closedPort = 0;
    {
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    setenv("QORDeviceBroker", std::to_string(closedPort).c_str(), 1);
    MakeHost({.broker = "127.0.0.1:" + std::to_string(devices.BrokerPort())});
    ASSERT_TRUE(host->status());
    EXPECT_TRUE(host->ping_broker());
    ASSERT_EQ(1u, host->devices().size());
    EXPECT_EQ("Counting", host->devices().front().name());
    host.reset();

    for (const char* address : {"[::1", "host:0", "a b"}) {
        qorvr::Host refused{qorvr::HostOptions{.broker = address}};
        EXPECT_EQ(qorvr::Error::bad_argument, refused.status().error()) << address;
    }
}

TEST(ApiHostWithoutBroker, SaysThereIsNoBroker)
{
    int closedPort = 0;
    {
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    qorvr::Host host{qorvr::HostOptions{.port = closedPort}};
    ASSERT_TRUE(host.status());
    EXPECT_TRUE(host.devices().empty());
    EXPECT_EQ(qorvr::Error::no_broker, host.ping_broker().error());
    EXPECT_EQ(qorvr::Error::no_broker, host.rebuild().error());
    EXPECT_EQ(qorvr::Error::unknown_device, host.on("Any", "Counter", [](std::span<const qorvr::Event>) {}).error());
}
