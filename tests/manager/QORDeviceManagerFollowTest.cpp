// The device manager following its devices: changes told to the callbacks,
// a lost device's kinds taken over by its return, awaited kinds, and the
// listing of daemons together (one slow daemon, many kinds, the caps).

#include "QORDeviceManager.h"

#include "QORApplication.h"
#include "QORDaemonConnection.h"
#include "QORVRClientIterator.h"
#include "QORVRDeviceEvent.h"

#include "ManagerTestHost.h"
#include "ScriptedPeer.h"
#include "SimulatedDevices.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace managertest;
using namespace qorvrtest;

namespace {

struct Change {
    int change;
    int deviceId;
    std::string name;
};

void RecordChange(void* data, int change, int deviceId, const char* name)
{
    static_cast<std::vector<Change>*>(data)->push_back(Change{change, deviceId, name});
}

int CountChanges(const std::vector<Change>& changes, int change, const std::string& name)
{
    int count = 0;
    for (const Change& one : changes)
        if (one.change == change && one.name == name)
            ++count;
    return count;
}

class DeviceManagerFollowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ReleaseCollectorAndManager(_collector, _manager);
        QORDaemonConnection::SetListingDeadline(0);
        QORDaemonConnection::SetMaxKinds(0);
        QORDeviceManager::SetMaxDevices(0);
    }

    void UseBroker(int port) { setenv("QORDeviceBroker", std::to_string(port).c_str(), 1); }

    void TakeManager()
    {
        _manager = QORDeviceManager::GetDeviceManager();
        ASSERT_NE(nullptr, _manager);
        _collector = new IdleCollector(_manager);
        _collector->CleanAfterEachWalk();
        _manager->AddDeviceChangeCallback(&RecordChange, &_changes);
    }

    bool Pump(const std::function<bool()>& condition) { return PumpUntil(_application, condition); }

    QORApplication _application{"device manager follow test"};
    QORDeviceManager* _manager = nullptr;
    IdleCollector* _collector = nullptr;
    std::vector<Change> _changes;
};

std::vector<int> IntegersSeen(const std::vector<Seen>& seen)
{
    std::vector<int> values;
    for (const Seen& one : seen)
        if (!one.integers.empty())
            values.push_back(one.integers[0]);
    return values;
}

} // namespace

// A daemon killed under a stream and started again: lost, then back, and the
// iterator that followed its Counter gets the new daemon's Counter (the kind
// kept its reference) without being made again.
TEST_F(DeviceManagerFollowTest, ALostDeviceThatComesBackKeepsItsKindsForItsFollowers)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    UseBroker(devices.BrokerPort());
    ChildProcess* first = devices.StartDaemon("Alpha", "200", {"--kinds", "counter"});
    ASSERT_NE(nullptr, first) << devices.Output();
    TakeManager();
    _manager->FollowDevices(100);
    EXPECT_EQ(100, _manager->GetFollowPeriod());
    const int alpha = DeviceNamed(_manager, "Alpha");
    const std::vector<std::string> kinds = KindsOf(_manager, alpha);
    QORVRClientIterator* counter = _collector->Follow(KindOf(_manager, alpha, "Counter"));
    ASSERT_NE(nullptr, counter);
    ASSERT_TRUE(Pump([&] { return IntegersSeen(_collector->SeenBy(counter)).size() >= 3; })) << devices.Output();

    ASSERT_TRUE(first->Signal(SIGKILL));
    ASSERT_TRUE(Pump([&] { return CountChanges(_changes, QORDeviceLost, "Alpha") == 1; })) << devices.Output();
    const size_t before = IntegersSeen(_collector->SeenBy(counter)).size();
    ASSERT_NE(nullptr, devices.StartDaemon("Alpha", "200", {"--kinds", "counter"})) << devices.Output();
    ASSERT_TRUE(Pump([&] { return CountChanges(_changes, QORDeviceBack, "Alpha") == 1; })) << devices.Output();
    // The new daemon counts from 1 again, to the same iterator.
    ASSERT_TRUE(Pump([&] {
        std::vector<int> values = IntegersSeen(_collector->SeenBy(counter));
        return values.size() > before + 3 && values.back() < static_cast<int>(values.size());
    })) << devices.Output();
    const int back = DeviceNamed(_manager, "Alpha");
    EXPECT_NE(alpha, back);
    EXPECT_EQ(kinds, KindsOf(_manager, back));
    EXPECT_EQ(1, _manager->GetDeviceIdList().Size());
    EXPECT_EQ(0, CountChanges(_changes, QORDeviceAdded, "Alpha"));
}

// A kind named before its device exists is followed from its first record
// once the device is listed; stopping the following ends at once even with a
// round under way.
TEST_F(DeviceManagerFollowTest, AnAwaitedKindAttachesWhenItsDeviceAppears)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    UseBroker(devices.BrokerPort());
    TakeManager();
    unsigned char found = 1;
    QORVRDeviceEvent awaited = _manager->FindOrAwaitEvent("Late", "Counter", 1, found);
    EXPECT_EQ(0, found);
    EXPECT_EQ(-1, awaited.GetDeviceDriverID());
    unsigned char again = 1;
    EXPECT_EQ(awaited.GetReference(), _manager->FindOrAwaitEvent("Late", "Counter", 1, again).GetReference());
    QORListValQORVRDeviceEvent kinds;
    kinds.Append(awaited);
    QORVRClientIterator* counter = _collector->Follow(kinds);
    ASSERT_NE(nullptr, counter);

    _manager->FollowDevices(100);
    ASSERT_NE(nullptr, devices.StartDaemon("Late", "200", {"--kinds", "counter"})) << devices.Output();
    ASSERT_TRUE(Pump([&] { return IntegersSeen(_collector->SeenBy(counter)).size() >= 3; })) << devices.Output();
    EXPECT_EQ(1, IntegersSeen(_collector->SeenBy(counter)).front());
    EXPECT_EQ(1, CountChanges(_changes, QORDeviceAdded, "Late"));
    unsigned char present = 0;
    EXPECT_EQ(awaited.GetReference(), _manager->FindOrAwaitEvent("Late", "Counter", 1, present).GetReference());
    EXPECT_EQ(1, present);
    _manager->FollowDevices(0);
    EXPECT_EQ(0, _manager->GetFollowPeriod());
}

namespace {

ScriptedPeer::Script ListDaemons(std::vector<std::pair<std::string, int>> daemons)
{
    return [daemons](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX"))
            return;
        host.SendString("BEGIN_BROKER_ENUMERATION");
        for (const auto& [name, port] : daemons) {
            host.SendString(name);
            host.SendString("localhost");
            host.SendInt(port);
        }
        host.SendString("END_BROKER_ENUMERATION");
    };
}

// A daemon that lists count kinds "K" (numbered 1..count by the host), in
// batches that the host answers with their references.
ScriptedPeer::Script ManyKinds(int count)
{
    return [count](RawPeer& host, ScriptedPeer& peer) {
        if (host.ReadString() != std::optional<std::string>("ORVIX") || !host.ReadString())
            return;
        host.SendString("EVENT");
        const std::string kind = WireString("K") + WireInt(1) + WireInt(0) + WireInt(0);
        for (int sent = 0; sent < count;) {
            const int batch = std::min(1000, count - sent);
            std::string bytes;
            for (int i = 0; i < batch; ++i)
                bytes += kind;
            if (!host.Send(bytes))
                return;
            for (int i = 0; i < batch; ++i)
                if (!host.ReadInt())
                    return peer.Note("cut off after " + std::to_string(sent + i));
            sent += batch;
        }
        host.SendString("END_EVENT");
        peer.Note("listed");
    };
}

} // namespace

// One slow daemon costs the listing its own deadline only: the other device
// is listed whole, the slow one's listing is broken.
TEST_F(DeviceManagerFollowTest, ASlowDaemonDelaysNoOtherDevice)
{
    std::atomic<bool> stop{false};
    ScriptedPeer slow({SlowKindListing(stop)});
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    ChildProcess* real = devices.StartDaemon("Real", "200", {"--kinds", "counter"});
    ASSERT_NE(nullptr, real) << devices.Output();
    const int realPort = [&] {
        UseBroker(devices.BrokerPort());
        return DaemonPort("Real");
    }();
    ScriptedPeer broker({ListDaemons({{"Slow", slow.Port()}, {"Real", realPort}})});
    UseBroker(broker.Port());
    QORDaemonConnection::SetListingDeadline(1000);

    const auto started = std::chrono::steady_clock::now();
    TakeManager();
    const auto took = std::chrono::steady_clock::now() - started;
    stop.store(true);
    // One deadline for all, not the slow daemon's 2 s per byte nor the 10 s
    // time-out per read (generous: a loaded machine).
    EXPECT_LT(took, std::chrono::seconds(8));
    const int slowId = DeviceNamed(_manager, "Slow");
    const int realId = DeviceNamed(_manager, "Real");
    EXPECT_EQ(1, _manager->IsListingBroken(slowId));
    EXPECT_EQ(0, _manager->IsListingBroken(realId));
    QORVRClientIterator* counter = _collector->Follow(KindOf(_manager, realId, "Counter"));
    ASSERT_NE(nullptr, counter);
    ASSERT_TRUE(Pump([&] { return !_collector->SeenBy(counter).empty(); })) << devices.Output();
}

// 100k kinds are listed whole (a hashed count per name: linear time); one
// kind past the cap and the listing is refused as broken.
TEST_F(DeviceManagerFollowTest, ManyKindsAreListedAndTheCapRefusesMore)
{
    QORDaemonConnection::SetListingDeadline(240000);
    ScriptedPeer many({ManyKinds(100000)});
    ScriptedPeer tooMany({ManyKinds(1001)});
    ScriptedPeer broker({ListDaemons({{"Many", many.Port()}})});
    UseBroker(broker.Port());
    TakeManager();
    const int id = DeviceNamed(_manager, "Many");
    EXPECT_EQ(0, _manager->IsListingBroken(id));
    QORListValQORVRDeviceEvent kinds = _manager->GetEventList(id);
    ASSERT_EQ(100001, kinds.Size());
    EXPECT_EQ(100000, kinds[1].GetNumber());
    EXPECT_EQ(std::vector<std::string>{"listed"}, many.Notes());

    QORDaemonConnection::SetMaxKinds(1000);
    QORDaemonDeviceBox capped(_manager, QORString("TooMany"), tooMany.Port(), "localhost");
    EXPECT_EQ(1, capped.IsListingBroken());
    ASSERT_TRUE(tooMany.WaitServed(1));
    EXPECT_EQ(std::vector<std::string>{"cut off after 1000"}, tooMany.Notes());
    capped.Destroy();
}

// More daemons than the device cap: the broker's list is refused, not cut.
TEST_F(DeviceManagerFollowTest, ABrokerListPastTheDeviceCapIsRefused)
{
    QORDeviceManager::SetMaxDevices(2);
    ScriptedPeer broker({ListDaemons({{"A", 1}, {"B", 2}, {"C", 3}})});
    UseBroker(broker.Port());
    TakeManager();
    EXPECT_EQ(QORDeviceManager::TooManyDevices, _manager->GetEnumerationStatus());
    EXPECT_EQ(0, _manager->GetDeviceIdList().Size());
}

namespace {

struct Stopper {
    QORDeviceManager* manager;
    int calls = 0;
};

void StopFollowing(void* data, int, int, const char*)
{
    auto* stopper = static_cast<Stopper*>(data);
    ++stopper->calls;
    stopper->manager->FollowDevices(0);
}

} // namespace

// A change callback may stop the following from inside the tick that told it.
TEST_F(DeviceManagerFollowTest, AChangeCallbackMayStopTheFollowing)
{
    SimulatedDevices devices;
    ASSERT_TRUE(devices.StartBroker()) << devices.Output();
    UseBroker(devices.BrokerPort());
    TakeManager();
    Stopper stopper{_manager};
    _manager->AddDeviceChangeCallback(&StopFollowing, &stopper);
    _manager->FollowDevices(100);
    ASSERT_NE(nullptr, devices.StartDaemon("Late", "200", {"--kinds", "counter"})) << devices.Output();
    ASSERT_TRUE(Pump([&] { return stopper.calls == 1; })) << devices.Output();
    EXPECT_EQ(0, _manager->GetFollowPeriod());
    EXPECT_EQ(1, CountChanges(_changes, QORDeviceAdded, "Late"));
}
