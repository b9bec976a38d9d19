/*
 * Runs qorvr::Daemon inside the test process and checks it from both ends: what its calls return,
 * and what a qorvr::Host receives through a real broker process. The fixture starts the broker and
 * publishes its port in the environment, which has to happen before a daemon starts or a host is
 * made. A streaming test then starts its daemon, calls Follow to make the host and subscribe, and
 * pumps the host's loop until the daemon streams; only then does it push or count records. The two
 * tests without the fixture cover what is refused with no broker at hand.
 */
#include "qorvr/qorvr.hpp"

#include "ChildProcess.h"
#include "TraceCapture.h"
#include "WaitUntil.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using qorvrtest::ChildProcess;

namespace {

// A qorvr-broker on a free port, named to the process by QORDeviceBroker.
class ApiDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the real number has to be read back from the
        // broker's output.
        ASSERT_TRUE(broker.Start("qorvr-broker", {"--port", "0"}));
        const int port = broker.WaitForStderrNumberAfter("Starting broker. Port number= ");
        ASSERT_GT(port, 0) << broker.Stderr();
        setenv("QORDeviceBroker", std::to_string(port).c_str(), 1);
    }

    // A host in this process subscribed to the kind, recording its records.
    void Follow(const char* device, const char* kind)
    {
        // The host lists the devices when it is made, so the daemon must already be started when
        // Follow is called.
        host.emplace();
        // The values are copied into vectors of the Record's own, so the tests can compare them
        // after the callback has returned.
        auto made = host->on(device, kind, [this](std::span<const qorvr::Event> events) {
            for (const qorvr::Event& event : events)
                received.push_back({{event.ints().begin(), event.ints().end()},
                                    {event.bools().begin(), event.bools().end()},
                                    {event.doubles().begin(), event.doubles().end()}});
        });
        ASSERT_TRUE(made) << qorvr::message(made.error());
        // The subscription lasts as long as its handle, so the fixture keeps it for the rest of
        // the test.
        subscription = std::move(made).value();
    }

    bool Pump(const std::function<bool()>& condition)
    {
        // The condition is checked after each turn of the loop, on the same thread, so a test can
        // read the received records there without a lock.
        return qorvrtest::WaitUntil([&] {
            (void)host->process_events(std::chrono::milliseconds(20));
            return condition();
        });
    }

    struct Record {
        // Bools are kept as ints so that an expected record can be written with a computed value
        // such as i % 2, which braces would refuse to narrow to bool.
        std::vector<int> ints, bools;
        std::vector<double> doubles;
        bool operator==(const Record&) const = default;
    };

    ChildProcess broker;
    std::optional<qorvr::Host> host;
    qorvr::Subscription subscription;
    std::vector<Record> received;
};

} // namespace

// What the protocol cannot carry is refused where it is given, and nothing
// of a refused kind is ever declared.
TEST(ApiDaemon, NamesAndCountsThatTheProtocolCannotCarryAreRefused)
{
    qorvr::Daemon daemon{"Checked"};
    struct Case {
        std::string name;
        qorvr::KindShape shape;
    };
    // In order: an empty name, a name one character over the 63 accepted further down, a name
    // beginning with LOST, and a negative count.
    const Case refused[] = {{"", {}}, {std::string(64, 'k'), {}}, {"LOSTsomething", {}}, {"Negative", {.ints = -1}}};
    for (const Case& c : refused)
        EXPECT_EQ(qorvr::Error::bad_argument, daemon.kind(c.name, c.shape).status().error()) << c.name;
    EXPECT_EQ(qorvr::Error::bad_argument, daemon.start().error()) << "a refused kind fails the start";

    qorvr::Daemon other{"Other"};
    qorvr::DaemonKind sample = other.kind(std::string(63, 'k'), {.ints = 1, .doubles = 2});
    ASSERT_TRUE(sample.status());
    // Each of the three calls has one count wrong: no int, two ints, then a bool where none is
    // declared. The daemon is not started, so they also show that the shape is checked before the
    // streaming state.
    EXPECT_EQ(qorvr::Error::wrong_count, sample.send({}, {}, {1.0, 2.0}).error());
    EXPECT_EQ(qorvr::Error::wrong_count, sample.send({1, 2}, {}, {1.0, 2.0}).error());
    EXPECT_EQ(qorvr::Error::wrong_count, sample.send({1}, {true}, {1.0, 2.0}).error());
    EXPECT_EQ(qorvr::Error::not_streaming, sample.send({1}, {}, {1.0, 2.0}).error());
    const std::vector<double> doubles{1.0, 2.0};
    EXPECT_EQ(qorvr::Error::not_streaming, sample.send(std::vector<int>{1}, {}, doubles).error());

    EXPECT_EQ(qorvr::Error::bad_argument, qorvr::Daemon{std::string(64, 'd')}.start().error());
}

TEST(ApiDaemon, WithoutABrokerStartSaysTheDeclarationFailed)
{
    int closedPort = 0;
    {
        // The listener takes a port and gives it up at the end of the block, which leaves a number
        // where no broker is expected to answer.
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    setenv("QORDeviceBroker", std::to_string(closedPort).c_str(), 1);
    qorvr::Daemon daemon{"Alone"};
    (void)daemon.kind("Counter", {.ints = 1});
    EXPECT_EQ(qorvr::Error::not_declared, daemon.start().error());
    EXPECT_FALSE(daemon.running());
}

// An advertised host is declared, and the daemon listens there: the broker
// lists it at that host once its probe reached it.
TEST_F(ApiDaemonTest, AnAdvertisedHostIsWhereHostsFindTheDaemon)
{
    qorvr::Daemon daemon{"Advertised"};
    (void)daemon.kind("Counter", {.ints = 1});
    // The refused start leaves the daemon unstarted: the next call starts the same object.
    EXPECT_EQ(qorvr::Error::bad_argument, daemon.start({.advertise_host = std::string(64, 'h')}).error());
    ASSERT_TRUE(daemon.start({.advertise_host = "127.0.0.2"}));
    host.emplace();
    ASSERT_EQ(1u, host->devices().size());
    EXPECT_EQ("127.0.0.2", host->devices().front().host());
    EXPECT_EQ(daemon.port(), host->devices().front().port());
}

// Records pushed from another thread reach the host exactly and in order;
// a record of the wrong shape is refused and never reaches the wire.
TEST_F(ApiDaemonTest, RecordsPushedFromAnyThreadReachTheHostExactly)
{
    qorvr::Daemon daemon{"Pushing"};
    qorvr::DaemonKind sample = daemon.kind("Sample", {.ints = 2, .bools = 1, .doubles = 3});
    constexpr int kRecords = 2000;
    ASSERT_TRUE(daemon.start({.queue_capacity = kRecords})); // room for all: nothing dropped
    EXPECT_EQ(qorvr::Error::already_started, daemon.start().error());
    EXPECT_EQ(qorvr::Error::already_started, daemon.kind("Late", {}).status().error());
    EXPECT_GT(daemon.port(), 0);
    Follow("Pushing", "Sample");
    // Until the daemon streams, send answers not_streaming, and the pusher would count those
    // records as unsent.
    ASSERT_TRUE(Pump([&] { return daemon.streaming(); }));

    std::atomic<int> refusedShapes{0}, unsent{0};
    std::thread pusher([&] {
        for (int i = 0; i < kRecords; ++i) {
            const std::vector<int> ints{i, -i};
            const bool odd = i % 2 == 1;
            const std::vector<double> doubles{i * 0.5, -0.0, 1e300};
            // The first send has two bools where one is declared and must be refused every time.
            // Were one let through, it would also upset the count and the order checked below.
            if (sample.send(ints, {odd, true}, doubles).error() == qorvr::Error::wrong_count)
                ++refusedShapes;
            if (!sample.send(ints, {odd}, doubles))
                ++unsent;
        }
    });
    ASSERT_TRUE(Pump([&] { return received.size() >= kRecords; })) << received.size();
    pusher.join();
    EXPECT_EQ(kRecords, refusedShapes.load());
    EXPECT_EQ(0, unsent.load());
    ASSERT_EQ(static_cast<size_t>(kRecords), received.size());
    // Rebuilds each record from its index: for i = 3 the ints are 3 and -3, the bool is 1 and the
    // doubles are 1.5, -0.0 and 1e300.
    for (int i = 0; i < kRecords; ++i)
        ASSERT_EQ((Record{{i, -i}, {i % 2}, {i * 0.5, -0.0, 1e300}}), received[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(0u, daemon.dropped());
}

// The host learns each declared kind with its own counts, same-named kinds
// by their number.
TEST_F(ApiDaemonTest, TheHostListsTheShapesTheDaemonDeclared)
{
    qorvr::Daemon daemon{"Shaped"};
    // The two kinds named Pad differ in all three counts, so mixing up their numbers would show.
    const qorvr::KindShape shapes[] = {{.ints = 1}, {.bools = 2, .doubles = 3}, {.ints = 4, .bools = 5, .doubles = 6}};
    (void)daemon.kind("Pad", shapes[0]);
    (void)daemon.kind("Pad", shapes[1]);
    (void)daemon.kind("Wheel", shapes[2]);
    ASSERT_TRUE(daemon.start());
    host.emplace();
    const std::pair<const char*, int> kinds[] = {{"Pad", 1}, {"Pad", 2}, {"Wheel", 1}};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(std::string(kinds[i].first) + "#" + std::to_string(kinds[i].second));
        qorvr::Result<qorvr::Kind> kind = host->find("Shaped", kinds[i].first, kinds[i].second);
        ASSERT_TRUE(kind);
        EXPECT_EQ(shapes[i].ints, kind->shape.ints);
        EXPECT_EQ(shapes[i].bools, kind->shape.bools);
        EXPECT_EQ(shapes[i].doubles, kind->shape.doubles);
    }
}

// A full queue drops the record, counts it and says so when the stream ends.
TEST_F(ApiDaemonTest, RecordsThatFindTheQueueFullAreCountedAndReported)
{
    qorvrtest::TraceCapture trace;
    qorvr::Daemon daemon{"Flooding"};
    qorvr::DaemonKind counter = daemon.kind("Counter", {.ints = 1});
    // Room for two records against 20000 pushed without a pause, so that some find the queue full.
    ASSERT_TRUE(daemon.start({.queue_capacity = 2}));
    Follow("Flooding", "Counter");
    ASSERT_TRUE(Pump([&] { return daemon.streaming(); }));
    std::atomic<int> sent{0}, full{0};
    std::thread pusher([&] {
        for (int i = 0; i < 20000; ++i) {
            qorvr::Result<void> result = counter.send({i}, {}, {});
            // Counts a success in sent and a full queue in full; another error would go into
            // neither.
            result ? ++sent : result.error() == qorvr::Error::queue_full ? ++full : 0;
        }
    });
    // Joining first makes sent final, so the wait below has a fixed target.
    pusher.join();
    ASSERT_TRUE(Pump([&] { return static_cast<int>(received.size()) >= sent.load(); }));
    EXPECT_GT(full.load(), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(full.load()), daemon.dropped());
    EXPECT_EQ(static_cast<size_t>(sent.load()), received.size());
    // Dropped records leave gaps, so 0, 1, 5 is fine, while a repeated or reordered record fails.
    for (size_t i = 1; i < received.size(); ++i)
        ASSERT_LT(received[i - 1].ints[0], received[i].ints[0]);
    daemon.stop(); // ends the stream
    // One line carries the total for the whole stream, not one line for each dropped record.
    EXPECT_EQ(1, trace.Count("API", "Records dropped in the stream, the send queue being full: " +
                                        std::to_string(full.load())));
}

// on_sample is called once per record slot at the rate; run() serves until a
// stop from another thread, which undeclares the daemon.
TEST_F(ApiDaemonTest, SamplesArePacedAndRunEndsOnStop)
{
    qorvr::Daemon daemon{"Sampling"};
    qorvr::DaemonKind counter = daemon.kind("Counter", {.ints = 1});
    std::atomic<int> samples{0};
    // The first sample carries 1, so record i must carry i + 1. That holds only if no sample is
    // taken before the host's stream begins.
    daemon.on_sample([&] { (void)counter.send({samples.fetch_add(1) + 1}, {}, {}); });
    std::optional<qorvr::Result<void>> ran;
    // run() blocks until the stop, so it gets its own thread; its result is read only after the
    // join.
    std::thread runner([&] { ran.emplace(daemon.run({.rate_hz = 500})); });
    ASSERT_TRUE(qorvrtest::WaitUntil([&] { return daemon.running(); }));
    Follow("Sampling", "Counter");
    // At 500 records a second, 200 of them take about 0.4 seconds.
    ASSERT_TRUE(Pump([&] { return received.size() >= 200; }));
    for (size_t i = 0; i < received.size(); ++i)
        ASSERT_EQ(static_cast<int>(i) + 1, received[i].ints[0]);

    daemon.stop();
    runner.join();
    ASSERT_TRUE(ran.has_value());
    EXPECT_TRUE(*ran);
    EXPECT_FALSE(daemon.running());
    // The loop is not served after the stop, so the host has to be told to ask the broker again.
    ASSERT_TRUE(host->rebuild());
    EXPECT_TRUE(host->devices().empty()) << "undeclared";
}
