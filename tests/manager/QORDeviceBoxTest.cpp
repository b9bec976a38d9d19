// Device boxes on their own: identifiers, the kinds a daemon declares, the
// events made of records, and modifiers.

#include "QORDaemonDeviceBox.h"
#include "QORDeviceBox.h"

#include "QORApplication.h"
#include "QORDeviceGenericField.h"
#include "QORDeviceManager.h"
#include "QORInfoDeviceEvent.h"
#include "QORVRDeviceEvent.h"

#include "ScriptedPeer.h"
#include "WireTokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace qorvrtest;

namespace {

// A box whose event-making steps the test drives by hand.
class HandBox : public QORDeviceBox {
public:
    using QORDeviceBox::QORDeviceBox;
    using QORDeviceBox::AddProtoEvents;
    using QORDeviceBox::GenerateDeviceEvent;
    using QORDeviceBox::MakeSubscribedEvent;
    using QORDeviceBox::MarkSubscribed;

    // A prototype of a kind named name with that reference.
    QORVRDeviceEvent* AddKind(int reference, const char* name)
    {
        // The description ends with this call, yet later checks still read the kind's name from
        // events of that kind, so the prototype has to hold what it needs of it.
        QORInfoDeviceEvent description;
        description.SetInfoType(name, 1);
        auto* prototype = new QORVRDeviceEvent(GetID(), reference, QORTimeValue{0, 0}, nullptr, &description);
        // The prototype goes to the box here. Callers only borrow the returned pointer while the
        // box lives, and no test deletes it.
        AddProtoEvents(prototype);
        return prototype;
    }
};

// Doubles the integers of every value it is given, in place.
class Doubler : public QORBaseUnknown {
public:
    QORDeviceField* Double(QORDeviceField* field)
    {
        ++calls;
        // The cast is unchecked, so this modifier fits only kinds whose value is a
        // QORDeviceGenericField.
        auto* value = static_cast<QORDeviceGenericField*>(field);
        for (int i = 0; i < value->GetIntegerSize(); ++i)
            value->GetIntegerValue()[i] *= 2;
        // Handing back the same field keeps ownership as it was: no second field exists that
        // someone would have to free.
        return field;
    }
    // Lets a test prove that the modifier did not run, which an unchanged value alone would not
    // show as directly.
    int calls = 0;
};

// The cast drops Doubler from the member pointer's type, so the result may only be called on an
// instance that really is a Doubler. DefineModifier must therefore get the two as a pair.
const QORDeviceFieldModifier doubleIt = static_cast<QORDeviceFieldModifier>(&Doubler::Double);

// Copies the values out so that they compare as a vector. An event without integers has a null
// pointer and gives an empty vector.
std::vector<int> Integers(const QORVRDeviceEvent& event)
{
    if (!event.GetIntegerValue())
        return {};
    return std::vector<int>(event.GetIntegerValue(), event.GetIntegerValue() + event.GetIntegerSize());
}

} // namespace

// Works relative to the first number read, because other tests in the same process may have made
// boxes before. With first at 10, a gets 10, b gets 11, and c gets 12 although 10 was released in
// between.
TEST(DeviceBoxTest, IdentifiersOnlyGrowSoLiveBoxesNeverShareOne)
{
    const int first = QORDeviceBox::GetNumber();
    auto* a = new QORDeviceBox();
    auto* b = new QORDeviceBox();
    EXPECT_EQ(first, a->GetID());
    EXPECT_EQ(first + 1, b->GetID());
    a->Release();
    auto* c = new QORDeviceBox();
    EXPECT_EQ(first + 2, c->GetID());
    // Reading the number does not use it up: three boxes were made, so it stands at first + 3 even
    // though it was also read at the start.
    EXPECT_EQ(first + 3, QORDeviceBox::GetNumber());
    EXPECT_EQ(QORString("Unnamed"), b->GetDeviceName());
    b->Release();
    c->Release();
}

// Two kinds are described but only 5 is subscribed, so each condition can fail by itself: 4 has no
// prototype, 6 has one without a subscription, and 99 and -1 lie outside what the box has
// described.
TEST(DeviceBoxTest, RecordsOfSubscribedDescribedKindsOnlyBecomeEvents)
{
    auto* box = new HandBox();
    box->AddKind(5, "Counter");
    box->AddKind(6, "Quiet");
    ASSERT_EQ(1, box->MarkSubscribed(5));
    int integers[] = {7, 8};
    int booleans[] = {1};
    double doubles[] = {0.5, 1.5, 2.5};

    struct Case {
        const char* what;
        int reference;
        bool makesEvent;
    };
    const Case cases[] = {
        {"not described", 4, false}, {"beyond the table", 99, false}, {"negative", -1, false},
        {"described, not subscribed", 6, false}, {"subscribed", 5, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The caller owns the event made, and null is the normal answer for a record that is to be
        // dropped.
        std::unique_ptr<QORVRDeviceEvent> event(
            box->MakeSubscribedEvent(test.reference, integers, 2, booleans, 1, doubles, 3));
        ASSERT_EQ(test.makesEvent, event != nullptr);
        if (!event)
            continue;
        EXPECT_EQ(box->GetID(), event->GetDeviceDriverID());
        EXPECT_EQ(5, event->GetReference());
        EXPECT_EQ(QORString("Counter"), event->GetEventName());
        // The prototype was built with a stamp of {0, 0}, so any other value shows that the new
        // event was stamped when it was made.
        EXPECT_NE((QORTimeValue{0, 0}), event->GetTimestamp());
        EXPECT_EQ((std::vector<int>{7, 8}), Integers(*event));
        ASSERT_EQ(1, event->GetBooleanSize());
        EXPECT_EQ(1, event->GetBooleanValue()[0]);
        ASSERT_EQ(3, event->GetDoubleSize());
        EXPECT_EQ(2.5, event->GetDoubleValue()[2]);
        EXPECT_NE(integers, event->GetIntegerValue()); // a copy
    }

    // Null arrays with zero counts are valid input: an event is still made, and its value pointers
    // stay null instead of pointing to empty arrays.
    std::unique_ptr<QORVRDeviceEvent> empty(box->MakeSubscribedEvent(5, nullptr, 0, nullptr, 0, nullptr, 0));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->GetIntegerSize());
    EXPECT_EQ(0, empty->GetBooleanSize());
    EXPECT_EQ(0, empty->GetDoubleSize());
    EXPECT_EQ(nullptr, empty->GetIntegerValue());
    EXPECT_EQ(nullptr, empty->GetBooleanValue());
    EXPECT_EQ(nullptr, empty->GetDoubleValue());

    // Being handled depends on a prototype with that reference, not on a subscription: 6 was never
    // subscribed and still counts. Neither event carries a description of its own.
    QORVRDeviceEvent described(box->GetID(), 6, QORTimeValue{0, 0}, nullptr, nullptr);
    QORVRDeviceEvent undescribed(box->GetID(), 4, QORTimeValue{0, 0}, nullptr, nullptr);
    EXPECT_EQ(1, box->IsHandled(&described));
    EXPECT_EQ(0, box->IsHandled(&undescribed));
    EXPECT_EQ(0, box->IsHandled(nullptr));
    box->Release();
}

// Follows the value 21 through two kinds. Kind 3 has the modifier and yields 42, kind 4 has none
// and yields 21, and the call count stays at 1 through both the other kind and the removal.
TEST(DeviceBoxTest, AModifierRewritesEachNewEventOfItsKindUntilANullInstanceRemovesIt)
{
    auto* box = new HandBox();
    QORVRDeviceEvent* prototype = box->AddKind(3, "Counter");
    box->AddKind(4, "Other");
    box->MarkSubscribed(3);
    box->MarkSubscribed(4);
    auto* doubler = new Doubler();
    int integers[] = {21};

    box->DefineModifier(doubler, doubleIt, prototype);
    // The modifier lives in the kind's description, which the prototype shares.
    EXPECT_EQ(doubler, prototype->GetInfo()->GetInfoInstance());
    std::unique_ptr<QORVRDeviceEvent> modified(box->MakeSubscribedEvent(3, integers, 1, nullptr, 0, nullptr, 0));
    EXPECT_EQ((std::vector<int>{42}), Integers(*modified));
    std::unique_ptr<QORVRDeviceEvent> other(box->MakeSubscribedEvent(4, integers, 1, nullptr, 0, nullptr, 0));
    EXPECT_EQ((std::vector<int>{21}), Integers(*other));
    EXPECT_EQ(1, doubler->calls);

    // The null instance alone decides the removal; the function passed with it is still a valid
    // one.
    box->DefineModifier(nullptr, doubleIt, prototype);
    std::unique_ptr<QORVRDeviceEvent> plain(box->MakeSubscribedEvent(3, integers, 1, nullptr, 0, nullptr, 0));
    EXPECT_EQ((std::vector<int>{21}), Integers(*plain));
    EXPECT_EQ(1, doubler->calls);
    EXPECT_EQ(nullptr, prototype->GetInfo()->GetInfoInstance());

    // A modifier for a kind without prototype describes it; the box frees
    // that description with itself.
    QORVRDeviceEvent unknown(box->GetID(), 12, QORTimeValue{0, 0}, nullptr, nullptr);
    // Reference 12 was never given to AddKind, so it is this call that makes the box handle it.
    // The null event after it must be tolerated.
    box->DefineModifier(doubler, doubleIt, &unknown);
    EXPECT_EQ(1, box->IsHandled(&unknown));
    box->DefineModifier(doubler, doubleIt, nullptr);

    // Without a manager a generated event goes nowhere, and is not leaked.
    box->GenerateDeviceEvent(new QORVRDeviceEvent(box->GetID(), 3, QORTimeValue{1, 0}, nullptr, nullptr));
    // The box goes first: the description of kind 12 still names the doubler, which lives on
    // through the test's own reference until the next line.
    box->Release();
    doubler->Release();
}

namespace {

struct Kind {
    std::string name;
    int nbIntegers;
    int nbBooleans;
    int nbDoubles;
};

// A daemon's answer to the kind enumeration.
ScriptedPeer::Script ListKinds(std::vector<Kind> kinds)
{
    // The kinds are captured by value because the script runs after ListKinds has returned.
    return [kinds](RawPeer& client, ScriptedPeer&) {
        client.ReadString();
        client.ReadString();
        client.SendString("EVENT");
        for (const Kind& kind : kinds) {
            client.SendString(kind.name);
            client.SendInt(kind.nbIntegers);
            client.SendInt(kind.nbBooleans);
            client.SendInt(kind.nbDoubles);
            // The client answers every kind with one integer. Reading it before sending the next
            // kind keeps both ends in step.
            client.ReadInt();
        }
        client.SendString("END_EVENT");
    };
}

// A broker that lists no daemon, once.
ScriptedPeer::Script ListNoDaemon()
{
    return [](RawPeer& client, ScriptedPeer&) {
        client.ReadString();
        client.SendString("BEGIN_BROKER_ENUMERATION");
        client.SendString("END_BROKER_ENUMERATION");
    };
}

// Daemon boxes need a manager for their references: one with no daemon.
class DaemonBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The broker's port is known only at run time, so it has to be in the environment before
        // the manager is asked for.
        setenv("QORDeviceBroker", std::to_string(_broker.Port()).c_str(), 1);
        _manager = QORDeviceManager::GetDeviceManager();
        ASSERT_NE(nullptr, _manager);
        // With no daemon listed, no other box has drawn references, which is what makes the
        // numbers expected in the tests predictable.
        ASSERT_EQ(0, _manager->GetDeviceIdList().Size());
    }
    void TearDown() override
    {
        // SetUp may have stopped before there was a manager.
        if (_manager)
            _manager->ReleaseDeviceManager();
    }

    // The box's kinds as "name#number@reference", newest first.
    static std::vector<std::string> Kinds(QORDeviceBox& box)
    {
        std::vector<std::string> kinds;
        for (QORVRDeviceEvent* kind = box.GetProtoEvents(); kind; kind = kind->NextEvent()) {
            EXPECT_EQ(box.GetID(), kind->GetDeviceDriverID());
            EXPECT_EQ(1, box.IsHandled(kind));
            kinds.push_back(std::string(kind->GetEventName()) + "#" + std::to_string(kind->GetNumber()) + "@" +
                            std::to_string(kind->GetReference()));
        }
        return kinds;
    }

    // Members are built in this order, so the application and the listening broker both exist
    // before SetUp asks for the manager.
    QORApplication _application{"device box test"};
    ScriptedPeer _broker{{ListNoDaemon()}};
    QORDeviceManager* _manager = nullptr;
};

} // namespace

// References run in order of creation: LOST takes 0, the two Buttons 1 and 2, Tracker 3. The
// number after # counts kinds of the same name, so the second Button is #2. Kinds lists the newest
// first, hence the reversed expectation.
TEST_F(DaemonBoxTest, KindsAreLostFirstThenAsDeclaredNumberedByName)
{
    ScriptedPeer daemon({ListKinds({{"Button", 0, 1, 0}, {"Button", 0, 1, 0}, {"Tracker", 0, 0, 7}})});
    auto* box = new QORDaemonDeviceBox(_manager, QORString("Pad"), daemon.Port(), "localhost");
    EXPECT_EQ(QORString("Pad"), box->GetDeviceName());
    EXPECT_STREQ("localhost", box->GetHost());
    EXPECT_EQ(daemon.Port(), box->GetPort());
    EXPECT_EQ(0, box->IsPresent());
    // The manager had handed out no reference before: "LOST" has 0.
    EXPECT_EQ((std::vector<std::string>{"Tracker#1@3", "Button#2@2", "Button#1@1", "LOST#1@0"}), Kinds(*box));
    // The four kinds used 0 to 3. This call itself takes 4.
    EXPECT_EQ(4, _manager->NewReference());
    box->Destroy();
    box->Release();
}

TEST_F(DaemonBoxTest, AnUnreachableDaemonLeavesTheLostKindOnly)
{
    // The listener closes at the end of the inner block, which leaves a port number that was just
    // valid but that nobody listens on.
    int closedPort;
    {
        RawListener listener;
        closedPort = listener.GetPort();
    }
    auto* box = new QORDaemonDeviceBox(_manager, QORString("Gone"), closedPort, "localhost");
    EXPECT_EQ((std::vector<std::string>{"LOST#1@0"}), Kinds(*box));
    box->Destroy();
    box->Release();
}
