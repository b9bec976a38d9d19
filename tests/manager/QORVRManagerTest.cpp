// The application's view of the devices, against a scripted broker and
// scripted daemons: finding kinds by device, name and number, the lists, and
// the holds that copies take on the shared device manager.

#include "QORVRManager.h"

#include "QORApplication.h"
#include "QORBrokerPort.h"

#include "ScriptedPeer.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using qorvrtest::RawPeer;
using qorvrtest::ScriptedPeer;

namespace {

struct DeclaredKind {
    std::string name;
    int integers;
};

// A daemon that lists its kinds once, each with that many integers.
ScriptedPeer::Script ListKinds(std::vector<DeclaredKind> kinds)
{
    return [kinds](RawPeer& host, ScriptedPeer&) {
        if (host.ReadString() != std::optional<std::string>("ORVIX") ||
            host.ReadString() != std::optional<std::string>("EVENT_ENUM"))
            return;
        host.SendString("EVENT");
        for (const DeclaredKind& kind : kinds) {
            host.SendString(kind.name);
            host.SendInt(kind.integers);
            host.SendInt(0);
            host.SendInt(0);
            host.ReadInt();
        }
        host.SendString("END_EVENT");
    };
}

struct ListedDaemon {
    std::string name;
    int port;
};

// A broker that answers each enumeration with the same list.
std::vector<ScriptedPeer::Script> EnumerationsOf(std::vector<ListedDaemon> daemons, int count)
{
    std::vector<ScriptedPeer::Script> scripts;
    for (int i = 0; i < count; ++i) {
        scripts.push_back([daemons](RawPeer& host, ScriptedPeer&) {
            if (host.ReadString() != std::optional<std::string>("ORVIX"))
                return;
            host.SendString("BEGIN_BROKER_ENUMERATION");
            for (const ListedDaemon& daemon : daemons) {
                host.SendString(daemon.name);
                host.SendString("localhost");
                host.SendInt(daemon.port);
            }
            host.SendString("END_BROKER_ENUMERATION");
        });
    }
    return scripts;
}

void UseBrokerAt(int port)
{
    setenv("QORDeviceBroker", std::to_string(port).c_str(), 1);
}

// Two devices called "Twin" (listed first: only "Axis" three times, with 1,
// 2 and 3 integers; listed second: "Button") and one called "Pad" with
// "Button".
class VRManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<ListedDaemon> listed{{"Twin", firstTwin.Port()}, {"Twin", secondTwin.Port()}, {"Pad", pad.Port()}};
        broker = std::make_unique<ScriptedPeer>(EnumerationsOf(listed, 3));
        UseBrokerAt(broker->Port());
    }

    // The device identifiers in box order (the broker's order).
    static std::vector<int> Ids(QORVRManager& manager)
    {
        QORRawCollint list = manager.GetDeviceDriverList();
        std::vector<int> ids;
        for (int i = 1; i <= list.Size(); ++i)
            ids.push_back(list[i]);
        return ids;
    }

    QORApplication application{"manager facade test"};
    // Each daemon lists its kinds once per device manager made; room for two.
    ScriptedPeer firstTwin{{ListKinds({{"Axis", 1}, {"Axis", 2}, {"Axis", 3}}), ListKinds({{"Axis", 1}})}};
    ScriptedPeer secondTwin{{ListKinds({{"Button", 4}}), ListKinds({{"Button", 4}})}};
    ScriptedPeer pad{{ListKinds({{"Button", 5}}), ListKinds({{"Button", 5}})}};
    std::unique_ptr<ScriptedPeer> broker;
};

} // namespace

TEST_F(VRManagerTest, FindEventByDeviceNameAndNumber)
{
    QORVRManager manager;
    std::vector<int> ids = Ids(manager);
    ASSERT_EQ(3u, ids.size());
    EXPECT_EQ(QORString("Twin"), manager.GetDeviceDriverName(ids[0]));
    EXPECT_EQ(QORString("Twin"), manager.GetDeviceDriverName(ids[1]));
    EXPECT_EQ(QORString("Pad"), manager.GetDeviceDriverName(ids[2]));

    struct Case {
        const char* device;
        const char* kind;
        int number;
        int deviceIndex; // in ids; -1: not found
    };
    const Case cases[] = {
        // Same-named kinds count in the order the daemon declared them.
        {"Twin", "Axis", 1, 0},
        {"Twin", "Axis", 2, 0},
        {"Twin", "Axis", 3, 0},
        {"Twin", "Axis", 4, -1},
        {"Twin", "Axis", 0, -1},
        {"Twin", "Axis", -1, -1},
        // The first "Twin" has no "Button": the second one's is found.
        {"Twin", "Button", 1, 1},
        {"Pad", "Button", 1, 2},
        {"Pad", "Button", 2, -1},
        // Every device has its lost kind; the first device of the name answers.
        {"Twin", "LOST", 1, 0},
        {"Pad", "LOST", 1, 2},
        {"Nobody", "Button", 1, -1},
        {"twin", "Axis", 1, -1},
        {"Twin", "axis", 1, -1},
        {"UnknownID", "Axis", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + "/" + c.kind + "#" + std::to_string(c.number));
        unsigned char found = 7;
        QORVRDeviceEvent event = manager.FindEvent(c.device, c.kind, c.number, found);
        if (c.deviceIndex < 0) {
            EXPECT_EQ(0, found);
            EXPECT_EQ(-1, event.GetDeviceDriverID());
            EXPECT_EQ(nullptr, event.GetInfo());
            continue;
        }
        EXPECT_EQ(1, found);
        EXPECT_EQ(ids[c.deviceIndex], event.GetDeviceDriverID());
        EXPECT_EQ(QORString(c.kind), event.GetEventName());
        EXPECT_EQ(c.number, event.GetNumber());
        // A copy of the prototype the device lists, not the prototype itself.
        int listedAt = 0;
        QORListValQORVRDeviceEvent kinds = manager.GetEventList(ids[c.deviceIndex]);
        for (int i = 1; i <= kinds.Size(); ++i)
            if (kinds[i].GetReference() == event.GetReference())
                listedAt = i;
        ASSERT_NE(0, listedAt);
        EXPECT_EQ(kinds[listedAt].GetNumber(), event.GetNumber());
        EXPECT_NE(kinds[listedAt].GetEventID(), event.GetEventID());
    }

    // The three "Axis" kinds are three kinds: three references, in order.
    unsigned char found = 0;
    int first = manager.FindEvent("Twin", "Axis", 1, found).GetReference();
    int second = manager.FindEvent("Twin", "Axis", 2, found).GetReference();
    int third = manager.FindEvent("Twin", "Axis", 3, found).GetReference();
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(VRManagerTest, ListsAndNames)
{
    QORVRManager manager;
    std::vector<int> ids = Ids(manager);
    ASSERT_EQ(3u, ids.size());

    int unknown = ids[0] + ids[1] + ids[2] + 100;
    EXPECT_EQ(QORString("UnknownID"), manager.GetDeviceDriverName(unknown));
    EXPECT_EQ(0, manager.GetEventList(unknown).Size());

    // The latest declared kind first, the lost kind (made first) last.
    QORListValQORVRDeviceEvent twin = manager.GetEventList(ids[0]);
    ASSERT_EQ(4, twin.Size());
    EXPECT_EQ(3, twin[1].GetNumber());
    EXPECT_EQ(QORString("LOST"), twin[4].GetEventName());

    // By name, on every device.
    QORListValQORVRDeviceEvent buttons = manager.GetEventList(QORString("Button"));
    ASSERT_EQ(2, buttons.Size());
    EXPECT_NE(buttons[1].GetDeviceDriverID(), buttons[2].GetDeviceDriverID());
    EXPECT_EQ(3, manager.GetEventList(QORString("LOST")).Size());

    EXPECT_EQ(QORUnicodeString("localhost"), manager.GetBrokerHost());
    EXPECT_EQ(broker->Port(), manager.GetBrokerPort());
}

// Each copy holds the device manager once and gives it back once: while any
// holder lives the device manager stays (no new enumeration at the broker),
// and once the last goes the next manager makes a new one.
TEST_F(VRManagerTest, CopiesHoldTheDeviceManagerOnceEach)
{
    {
        auto original = std::make_unique<QORVRManager>();
        ASSERT_TRUE(broker->WaitServed(1));
        QORVRManager& alias = *original;
        *original = alias; // to itself, as the only holder
        QORVRManager copy(*original);
        QORVRManager assigned(*original);
        assigned = copy; // the same instance
        {
            QORVRManager shortLived(copy);
            shortLived = *original;
        }
        original.reset();
        QORVRManager last(copy);
        copy = last;
        EXPECT_EQ(3u, Ids(assigned).size());
        EXPECT_EQ(3u, Ids(last).size());
        EXPECT_EQ(1, broker->Served()) << "the device manager was made again while held";
    }
    QORVRManager next;
    EXPECT_TRUE(broker->WaitServed(2)) << "the device manager outlived its last holder";
    EXPECT_EQ(3u, Ids(next).size());
}

TEST(VRManagerWithoutBroker, AnswersEmpty)
{
    QORApplication application{"manager facade test"};
    int closedPort = 0;
    {
        qorvrtest::RawListener gone;
        closedPort = gone.GetPort();
    }
    UseBrokerAt(closedPort);
    QORVRManager manager;
    EXPECT_EQ(0, manager.GetDeviceDriverList().Size());
    EXPECT_EQ(closedPort, manager.GetBrokerPort()) << "the port the broker client was set up with";
    EXPECT_EQ(QORUnicodeString("localhost"), manager.GetBrokerHost());
    EXPECT_EQ(QORString("UnknownID"), manager.GetDeviceDriverName(0));
    EXPECT_EQ(0, manager.GetEventList(QORString("LOST")).Size());
    unsigned char found = 1;
    QORVRDeviceEvent event = manager.FindEvent("Any", "LOST", 1, found);
    EXPECT_EQ(0, found);
    EXPECT_EQ(-1, event.GetDeviceDriverID());
    manager.ReBuild();
    EXPECT_EQ(0, manager.GetDeviceDriverList().Size());
}

namespace {

struct ToldChange {
    int change;
    std::string name;
    bool operator==(const ToldChange&) const = default;
};

void TellChange(void* data, int change, int, const char* name)
{
    static_cast<std::vector<ToldChange>*>(data)->push_back(ToldChange{change, name});
}

// A broker whose successive enumerations list these daemons.
std::vector<ScriptedPeer::Script> SuccessiveLists(const std::vector<std::vector<ListedDaemon>>& lists)
{
    std::vector<ScriptedPeer::Script> scripts;
    for (const std::vector<ListedDaemon>& list : lists) {
        std::vector<ScriptedPeer::Script> one = EnumerationsOf(list, 1);
        scripts.push_back(one.front());
    }
    return scripts;
}

} // namespace

// ReBuild tells the change callbacks of the facade, on its own thread; a
// callback removed hears nothing more.
TEST(VRManagerFacade, ReBuildTellsTheChangeCallbacks)
{
    QORApplication application{"manager facade changes"};
    ScriptedPeer first{{ListKinds({{"Axis", 1}})}};
    ScriptedPeer second{{ListKinds({{"Button", 1}})}};
    ScriptedPeer broker(SuccessiveLists({{{"First", first.Port()}},
                                         {{"First", first.Port()}, {"Second", second.Port()}},
                                         {},
                                         {}}));
    UseBrokerAt(broker.Port());
    QORVRManager manager;
    EXPECT_EQ(0, manager.GetEnumerationStatus());
    EXPECT_EQ(0, manager.GetFollowPeriod());
    std::vector<ToldChange> changes;
    const int id = manager.AddDeviceChangeCallback(&TellChange, &changes);
    ASSERT_GT(id, 0);

    manager.ReBuild();
    EXPECT_EQ((std::vector<ToldChange>{{QORDeviceAdded, "Second"}}), changes);
    manager.ReBuild();
    EXPECT_EQ((std::vector<ToldChange>{{QORDeviceAdded, "Second"}, {QORDeviceLost, "First"}, {QORDeviceLost, "Second"}}),
              changes);
    manager.RemoveDeviceChangeCallback(id);
    manager.ReBuild();
    EXPECT_EQ(3u, changes.size());
    EXPECT_EQ(0, manager.GetEnumerationStatus());
    EXPECT_STREQ("no broker answers", QORVRManager::GetEnumerationStatusText(1));
}
