// The device manager against real qorvr-broker and qorvr-simdaemon processes:
// discovery, subscriptions and streams, ReBuild, the shared instance and
// modifiers, seen through client iterators walked on the main loop.

#include "QORDeviceManager.h"

#include "QORApplication.h"
#include "QORDeviceGenericField.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include "ManagerTestHost.h"
#include "SimulatedDevices.h"
#include "TraceCapture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace managertest;
using namespace qorvrtest;

namespace {

// Each test runs against its own broker process, found through the environment, and takes the
// manager only after starting the daemons it wants listed. A daemon started later is seen after
// ReBuild.
class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running. The port has to be in the
        // environment before TakeManager asks for the manager, and the last argument of setenv
        // lets it replace the port that an earlier test left in the same process.
        ASSERT_TRUE(_devices.StartBroker()) << _devices.Output();
        setenv("QORDeviceBroker", std::to_string(_devices.BrokerPort()).c_str(), 1);
    }

    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the collector and the
        // manager go while the application and the daemon processes still exist. Both pointers are
        // still null if the test never reached TakeManager.
        ReleaseCollectorAndManager(_collector, _manager);
    }

    ChildProcess* StartDaemon(const std::string& name, const std::string& rate,
                              const std::vector<std::string>& options = {})
    {
        // A fatal assertion needs a void function, so this one only records the failure and the
        // caller gets the null pointer.
        ChildProcess* daemon = _devices.StartDaemon(name, rate, options);
        EXPECT_NE(nullptr, daemon) << _devices.Output();
        return daemon;
    }

    void TakeManager()
    {
        _manager = QORDeviceManager::GetDeviceManager();
        ASSERT_NE(nullptr, _manager);
        _collector = new IdleCollector(_manager);
    }

    bool Pump(const std::function<bool()>& condition) { return PumpUntil(_application, condition); }

    // Waits until the iterator has seen count more events than it had.
    bool SeeMore(QORVRClientIterator* iterator, size_t count)
    {
        // The target is fixed before the loop turns, so events already recorded do not count: with
        // 12 seen and a count of 5, the wait ends at 17.
        const size_t target = _collector->SeenBy(iterator).size() + count;
        return Pump([&] { return _collector->SeenBy(iterator).size() >= target; });
    }

    QORApplication _application{"device manager test"};
    SimulatedDevices _devices;
    QORDeviceManager* _manager = nullptr;
    IdleCollector* _collector = nullptr;
};

std::vector<int> CounterValues(const std::vector<Seen>& seen)
{
    // The filter on exactly one integer leaves out records of kinds without integers, such as
    // Buttons, so an iterator over several kinds still yields a plain Counter sequence.
    std::vector<int> values;
    for (const Seen& one : seen)
        if (one.integers.size() == 1)
            values.push_back(one.integers[0]);
    return values;
}

bool IsRunOfConsecutiveValues(const std::vector<int>& values)
{
    // 4 5 6 passes and 4 6 fails, as does a sequence that starts over. An empty list fails too, so
    // a stream that delivered nothing cannot pass for an unbroken one; a single value passes.
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] != values[i - 1] + 1)
            return false;
    return !values.empty();
}

} // namespace

TEST_F(DeviceManagerTest, FindsEveryDaemonAndDescribesItsKinds)
{
    // References are given box by box, and within a box from LOST upwards, while the lists run the
    // other way. Beta comes first and takes 0 to 2 for its three kinds, so Alpha's four get 3 to
    // 6.
    StartDaemon("Alpha", "90");
    StartDaemon("Beta", "90", {"--kinds", "counter,tracker"});
    TakeManager();

    // Boxes in the broker's order, newest declaration first; references from 0.
    QORRawCollint ids = _manager->GetDeviceIdList();
    ASSERT_EQ(2, ids.Size()) << _devices.Output();
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_EQ(QORString("Beta"), _manager->GetDeviceName(ids[1]));
    EXPECT_EQ(QORString("Alpha"), _manager->GetDeviceName(ids[2]));
    EXPECT_EQ((std::vector<std::string>{"Tracker#1@2", "Counter#1@1", "LOST#1@0"}), KindsOf(_manager, ids[1]));
    EXPECT_EQ((std::vector<std::string>{"Counter#1@6", "Buttons#1@5", "Tracker#1@4", "LOST#1@3"}),
              KindsOf(_manager, ids[2]));
    QORListValQORVRDeviceEvent alpha = _manager->GetEventList(ids[2]);
    for (int i = 1; i <= alpha.Size(); ++i)
        EXPECT_EQ(ids[2], alpha[i].GetDeviceDriverID());

    // A search by name goes through the boxes in the same order as the identifier list, so Beta's
    // Counter precedes Alpha's.
    QORListValQORVRDeviceEvent counters = _manager->GetEventList(QORString("Counter"));
    ASSERT_EQ(2, counters.Size());
    EXPECT_EQ(ids[1], counters[1].GetDeviceDriverID());
    EXPECT_EQ(ids[2], counters[2].GetDeviceDriverID());
    EXPECT_EQ(0, _manager->GetEventList(QORString("Nothing")).Size());
    // The sum plus one is above both identifiers, so it belongs to no device: 1 and 2 would give
    // 4.
    EXPECT_EQ(QORString("UnknownID"), _manager->GetDeviceName(ids[1] + ids[2] + 1));
    EXPECT_EQ(0, _manager->GetEventList(ids[1] + ids[2] + 1).Size());
}

TEST_F(DeviceManagerTest, InvalidReferencesAreRefusedWithATrace)
{
    StartDaemon("Alpha", "90");
    TakeManager();
    TraceCapture trace;
    struct Case {
        int reference;
        int expected;
    };
    // Alpha has four kinds: references 0 to 3.
    const Case cases[] = {{-1, 0}, {4, 0}, {1000, 0}};
    // The values sit just below the range, just above it and far outside. Each case makes one call
    // of either method, which is why three traces of each text are expected afterwards.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.reference);
        QORVRDeviceEvent event(0, test.reference, QORTimeValue{0, 0}, nullptr, nullptr);
        EXPECT_EQ(test.expected, _manager->Subscribe(&event));
        EXPECT_EQ(test.expected, _manager->UnSubscribe(&event));
    }
    EXPECT_EQ(3, trace.Count("VRDaemon", "QORDeviceManager: Subscribe: invalid event"));
    EXPECT_EQ(3, trace.Count("VRDaemon", "QORDeviceManager: UnSubscribe: invalid event"));
    // A null event is no error: both methods answer 1, unlike the 0 for a reference out of range.
    EXPECT_EQ(1, _manager->Subscribe(nullptr));
    EXPECT_EQ(1, _manager->UnSubscribe(nullptr));
}

// Subscriptions are counted per kind: the stream runs from the first
// subscribed kind of the daemon to the last one given back.
TEST_F(DeviceManagerTest, AStreamRunsWhileAnyIteratorFollowsAKindOfItsDaemon)
{
    ChildProcess* daemon = StartDaemon("Alpha", "300");
    TakeManager();
    const int alpha = DeviceNamed(_manager, "Alpha");
    const int port = DaemonPort("Alpha");
    ASSERT_GT(port, 0);

    // A list with a kind no box produces is refused whole: the Counter before
    // it is not subscribed either (else the stream would never stop below).
    QORListValQORVRDeviceEvent refused = KindOf(_manager, alpha, "Counter");
    refused.Append(QORVRDeviceEvent(alpha + 1000, 1, QORTimeValue{0, 0}, nullptr, nullptr));
    EXPECT_EQ(nullptr, _collector->Follow(refused));
    // Here the device is real but has no kind with reference 1000, so the refusal depends on the
    // reference and not only on the device.
    QORListValQORVRDeviceEvent undescribed;
    undescribed.Append(QORVRDeviceEvent(alpha, 1000, QORTimeValue{0, 0}, nullptr, nullptr));
    EXPECT_EQ(nullptr, _collector->Follow(undescribed));

    // Counter now has two followers and Tracker one, yet the daemon must have started a single
    // stream for all three.
    QORVRClientIterator* first = _collector->Follow(KindOf(_manager, alpha, "Counter"));
    QORVRClientIterator* second = _collector->Follow(KindOf(_manager, alpha, "Counter"));
    QORVRClientIterator* tracker = _collector->Follow(KindOf(_manager, alpha, "Tracker"));
    ASSERT_TRUE(first && second && tracker);
    ASSERT_TRUE(SeeMore(first, 5) && SeeMore(second, 5) && SeeMore(tracker, 5)) << _devices.Output();
    EXPECT_EQ(1, StreamsStarted(*daemon));

    // One of two followers of Counter goes, then the only one of Tracker:
    // the same stream goes on for the remaining follower.
    _collector->Forget(first);
    _collector->Forget(tracker);
    ASSERT_TRUE(SeeMore(second, 10)) << _devices.Output();
    // Had the stream been interrupted when the other two iterators went, a gap or a restart in the
    // values would show here, even if events kept coming.
    EXPECT_TRUE(IsRunOfConsecutiveValues(CounterValues(_collector->SeenBy(second))));
    EXPECT_EQ(1, StreamsStarted(*daemon));

    // The last follower goes: the stream stops.
    _collector->Forget(second);
    // The end is checked on the daemon's side, since forgetting the iterator says nothing yet
    // about what the daemon has noticed.
    EXPECT_TRUE(daemon->WaitForStderrLine("Stream over for the host at ")) << _devices.Output();
    EXPECT_TRUE(DaemonIsFree(*daemon, port)) << _devices.Output();

    // A new follower starts a new stream.
    QORVRClientIterator* again = _collector->Follow(KindOf(_manager, alpha, "Counter"));
    ASSERT_TRUE(SeeMore(again, 3)) << _devices.Output();
    // The count covers the daemon's whole life, so the stream that ended above is still in it.
    EXPECT_EQ(2, StreamsStarted(*daemon));
}

TEST_F(DeviceManagerTest, ReBuildKeepsListedDaemonsDropsGoneOnesAndAddsNewOnes)
{
    ChildProcess* alphaProcess = StartDaemon("Alpha", "300");
    ChildProcess* betaProcess = StartDaemon("Beta", "300");
    TakeManager();
    const int alpha = DeviceNamed(_manager, "Alpha");
    const int beta = DeviceNamed(_manager, "Beta");
    // Snapshots taken before any ReBuild; the later comparisons show that a daemon still listed
    // keeps its exact references.
    const std::vector<int> alphaReferences = ReferencesOf(_manager, alpha);
    const std::vector<int> betaReferences = ReferencesOf(_manager, beta);
    QORVRClientIterator* counter = _collector->Follow(KindOf(_manager, alpha, "Counter"));
    // Following LOST alone is enough to keep a stream to Beta open, and it is through that stream
    // that the loss arrives.
    QORVRClientIterator* betaLost = _collector->Follow(KindOf(_manager, beta, "LOST"));
    ASSERT_TRUE(counter && betaLost);
    ASSERT_TRUE(SeeMore(counter, 5)) << _devices.Output();

    // Nothing changed: the same boxes, references and stream.
    _manager->ReBuild();
    QORRawCollint ids = _manager->GetDeviceIdList();
    ASSERT_EQ(2, ids.Size());
    EXPECT_EQ(alphaReferences, ReferencesOf(_manager, alpha));
    EXPECT_EQ(betaReferences, ReferencesOf(_manager, beta));
    ASSERT_TRUE(SeeMore(counter, 5)) << _devices.Output();
    EXPECT_EQ(1, StreamsStarted(*alphaProcess));

    // Beta ends (undeclaring itself; its stream reports the loss), Gamma comes.
    ASSERT_TRUE(betaProcess->Signal(SIGTERM));
    // Turning the loop meanwhile: the daemon ends once the host answers its
    // end marker, which a host reading on its main loop does in a turn.
    ASSERT_TRUE(Pump([&] { return !betaProcess->IsRunning(); })) << _devices.Output();
    // The loss is awaited before ReBuild, while Beta still has its box, so the event can be
    // matched with Beta's identifier.
    ASSERT_TRUE(Pump([&] { return !_collector->SeenBy(betaLost).empty(); })) << _devices.Output();
    EXPECT_EQ(beta, _collector->SeenBy(betaLost).back().deviceId);
    StartDaemon("Gamma", "300");
    _manager->ReBuild();

    ids = _manager->GetDeviceIdList();
    ASSERT_EQ(2, ids.Size()) << _devices.Output();
    EXPECT_EQ(QORString("UnknownID"), _manager->GetDeviceName(beta));
    EXPECT_EQ(alphaReferences, ReferencesOf(_manager, alpha));
    const int gamma = DeviceNamed(_manager, "Gamma");
    ASSERT_NE(-1, gamma);
    EXPECT_NE(alpha, gamma);
    EXPECT_NE(beta, gamma);
    // References of a dropped device are not handed out again. With four kinds each, Alpha and
    // Beta use 0 to 7, so Gamma's must all be 8 or more; betaLost still follows one of Beta's old
    // numbers.
    const int highest = std::max(*std::max_element(alphaReferences.begin(), alphaReferences.end()),
                                 *std::max_element(betaReferences.begin(), betaReferences.end()));
    for (int reference : ReferencesOf(_manager, gamma))
        EXPECT_GT(reference, highest);
    ASSERT_TRUE(SeeMore(counter, 5)) << _devices.Output();
    EXPECT_EQ(1, StreamsStarted(*alphaProcess));
    // The values cover both calls of ReBuild, so an unbroken run shows that neither disturbed
    // Alpha's stream.
    EXPECT_TRUE(IsRunOfConsecutiveValues(CounterValues(_collector->SeenBy(counter))));
}

TEST_F(DeviceManagerTest, TheLastReleaseEndsTheManagerAndTheNextGetStartsAfresh)
{
    ChildProcess* daemon = StartDaemon("Alpha", "300");
    QORDeviceManager* manager = QORDeviceManager::GetDeviceManager();
    ASSERT_NE(nullptr, manager);
    // This call takes a second hold on the same instance, which is why two releases follow below.
    EXPECT_EQ(manager, QORDeviceManager::GetDeviceManager());
    const int firstId = manager->GetDeviceIdList()[1];
    const int port = DaemonPort("Alpha");
    ASSERT_GT(port, 0);
    // A stream still running when the manager ends is stopped all the same.
    QORListValQORVRDeviceEvent counterKind = KindOf(manager, firstId, "Counter");
    // The subscription is made directly, without an iterator, and is not given back, so that
    // ending the manager has a running stream to stop.
    ASSERT_EQ(1, manager->Subscribe(&counterKind[1]));
    ASSERT_TRUE(WaitUntil([&] { return StreamsStarted(*daemon) == 1; })) << _devices.Output();
    manager->ReleaseDeviceManager();
    // One hold is left after the first release, so the manager still answers. After the second one
    // the pointer must not be used.
    EXPECT_EQ(QORString("Alpha"), manager->GetDeviceName(firstId));
    manager->ReleaseDeviceManager();
    EXPECT_TRUE(DaemonIsFree(*daemon, port)) << _devices.Output();

    TakeManager();
    QORRawCollint ids = _manager->GetDeviceIdList();
    ASSERT_EQ(1, ids.Size());
    // Device identifiers keep rising from one manager to the next, whereas references start from 0
    // again, as the list below shows.
    EXPECT_GT(ids[1], firstId);
    EXPECT_EQ((std::vector<std::string>{"Counter#1@3", "Buttons#1@2", "Tracker#1@1", "LOST#1@0"}),
              KindsOf(_manager, ids[1]));
    QORVRClientIterator* counter = _collector->Follow(KindOf(_manager, ids[1], "Counter"));
    ASSERT_TRUE(SeeMore(counter, 3)) << _devices.Output();
    // The same daemon process served both managers: one stream for the direct subscription, one
    // for this iterator.
    EXPECT_EQ(2, StreamsStarted(*daemon));
}

namespace {

// Turns every Counter value into its opposite, in place.
class Negater : public QORBaseUnknown {
public:
    QORDeviceField* Negate(QORDeviceField* field)
    {
        // The cast is unchecked, so this modifier may only be defined on kinds whose field is a
        // generic one. A field without integers passes through unchanged.
        auto* value = static_cast<QORDeviceGenericField*>(field);
        for (int i = 0; i < value->GetIntegerSize(); ++i)
            value->GetIntegerValue()[i] = -value->GetIntegerValue()[i];
        return field;
    }
};

} // namespace

TEST_F(DeviceManagerTest, AModifierRewritesTheEventsOfItsKindUntilRemoved)
{
    StartDaemon("Alpha", "300", {"--kinds", "counter,buttons"});
    TakeManager();
    const int alpha = DeviceNamed(_manager, "Alpha");
    QORListValQORVRDeviceEvent counterKind = KindOf(_manager, alpha, "Counter");
    // One iterator follows both kinds while the modifier is defined on Counter alone, so Buttons
    // records show whether it reaches further than its kind.
    QORListValQORVRDeviceEvent both = counterKind;
    both.Append(KindOf(_manager, alpha, "Buttons"));
    QORVRClientIterator* iterator = _collector->Follow(both);
    ASSERT_NE(nullptr, iterator);
    // Events are let through before the modifier exists, to give the sequence a positive run at
    // its start.
    ASSERT_TRUE(SeeMore(iterator, 6)) << _devices.Output();

    auto* negater = new Negater();
    // The method is converted to the general modifier type, so it may only be called on an object
    // that really is a Negater; the two are therefore passed together.
    const auto negate = static_cast<QORDeviceFieldModifier>(&Negater::Negate);
    ASSERT_EQ(1, _manager->DefineModifier(negater, negate, &counterKind[1]));
    auto negatives = [&] {
        std::vector<int> values = CounterValues(_collector->SeenBy(iterator));
        return std::count_if(values.begin(), values.end(), [](int v) { return v < 0; });
    };
    ASSERT_TRUE(Pump([&] { return negatives() >= 5; })) << _devices.Output();

    // A null object and method remove the modifier of that kind.
    ASSERT_EQ(1, _manager->DefineModifier(nullptr, nullptr, &counterKind[1]));
    const size_t removedAt = _collector->SeenBy(iterator).size();
    // A positive last value shows that the removal has taken effect, and more than six further
    // events give the final run some length: with 20 seen at removal, at least 27 are needed.
    ASSERT_TRUE(Pump([&] {
        std::vector<int> values = CounterValues(_collector->SeenBy(iterator));
        return !values.empty() && values.back() > 0 && _collector->SeenBy(iterator).size() > removedAt + 6;
    }));

    // +1 +2 ... then -k -(k+1) ... then +m ...: one value per record, only
    // Counter touched (Buttons carry no integers), each sign run unbroken.
    std::vector<int> values = CounterValues(_collector->SeenBy(iterator));
    // For +1 +2 -3 -4 +5 the magnitudes are 1 to 5 and the sign changes twice. A lost record would
    // break the magnitudes, and one left unmodified in the middle would add sign changes.
    std::vector<int> magnitudes;
    int signChanges = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        magnitudes.push_back(std::abs(values[i]));
        if (i > 0 && (values[i] < 0) != (values[i - 1] < 0))
            ++signChanges;
    }
    EXPECT_EQ(2, signChanges);
    EXPECT_GT(values.front(), 0);
    EXPECT_TRUE(IsRunOfConsecutiveValues(magnitudes));
    for (const Seen& one : _collector->SeenBy(iterator))
        EXPECT_TRUE(one.integers.size() == 1 || one.integers.empty());

    // No box has this identifier, so the definition is refused with 0 although the object and
    // method are valid.
    QORVRDeviceEvent unknown(alpha + 1000, 1, QORTimeValue{0, 0}, nullptr, nullptr);
    EXPECT_EQ(0, _manager->DefineModifier(negater, negate, &unknown));
    // The iterators go before the modifier object, so no follower is left when it is released.
    _collector->ForgetAll();
    negater->Release();
}
