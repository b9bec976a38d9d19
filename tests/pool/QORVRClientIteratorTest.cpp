#include "QORVRClientIterator.h"
#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "PoolTestHelpers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace pooltest;

namespace {

constexpr int Z = 25; // a kind that never produces an event

class ClientIterator : public ::testing::Test {
protected:
    // "A1 B2": events A1 then B2 arrive in the multi-thread pool.
    void Arrive(const std::string& events)
    {
        std::istringstream words(events);
        std::string word;
        while (words >> word)
            pool.AddEvent(Event(word[0] - 'A', std::stoi(word.substr(1))));
    }

    // Runs the operations (N Newest, O Oldest, o Older, n Newer, c Current)
    // and returns what each gave, "-" for null.
    static std::string Run(QORVRClientIterator& client, const std::string& operations)
    {
        std::string results;
        for (char operation : operations) {
            QORVRDeviceEvent* event = nullptr;
            switch (operation) {
            case 'N': event = client.Newest(); break;
            case 'O': event = client.Oldest(); break;
            case 'o': event = client.Older(); break;
            case 'n': event = client.Newer(); break;
            case 'c': event = client.Current(); break;
            default: continue;
            }
            if (!results.empty())
                results += ' ';
            results += Label(event);
        }
        return results;
    }

    static void Cycle(QORVRClientIterator& client)
    {
        client.Synchronize();
        client.UpdateIterationBounds();
    }

    QORMTDataPool pool;
};

struct WalkCase {
    const char* name;
    const char* arrivals;
    const char* operations;
    const char* expected;
};

} // namespace

TEST_F(ClientIterator, WalksTheKindsMergedByTime)
{
    const WalkCase cases[] = {
        {"newest first", "A1 B2 A3 B4 A5", "c N o o o o o", "A5 A5 B4 A3 B2 A1 -"},
        {"oldest first", "A1 B2 A3 B4 A5", "O n n n n n", "A1 B2 A3 B4 A5 -"},
        {"turning back", "A1 B2 A3 B4 A5", "N o o n n n", "A5 B4 A3 B4 A5 -"},
        {"current follows the steps", "A1 B2 A3 B4 A5", "O n c o c", "A1 B2 B2 A1 A1"},
        {"ties newest first: the kind followed first", "A7 B7", "N o o", "A7 B7 -"},
        {"ties oldest first: the kind followed first", "A7 B7", "O n n", "A7 B7 -"},
        {"ties turning back retrace the walk", "A7 B7", "N o n n", "A7 B7 A7 -"},
        // Stepping on with no current event: the walk re-enters at the end it ran off.
        {"past the oldest: Older stays off, Newer re-enters", "A1 B2 A3 B4 A5", "N o o o o o o n n o",
         "A5 B4 A3 B2 A1 - - A1 B2 A1"},
        {"past the newest: Newer stays off, Older re-enters", "A1 B2 A3 B4 A5", "O n n n n n n o o n",
         "A1 B2 A3 B4 A5 - - A5 B4 A5"},
        {"re-entry retraces ties", "A7 B7", "N o o n n n", "A7 B7 - B7 A7 -"},
        {"one kind alone", "B1 B2", "N o o n n n", "B2 B1 - B1 B2 -"},
        {"nothing arrived", "", "c N O o n", "- - - - -"},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        QORMTDataPool local;
        QORListValQORVRDeviceEvent kinds = Kinds({0, 1, Z});
        QORVRClientIterator client(&local, kinds, 1);
        std::istringstream words(c.arrivals);
        std::string word;
        while (words >> word)
            local.AddEvent(Event(word[0] - 'A', std::stoi(word.substr(1))));
        Cycle(client);
        EXPECT_EQ(Run(client, c.operations), c.expected);
    }
}

TEST_F(ClientIterator, FreshIteratorStandsPastTheNewest)
{
    // Built on a thread pool that already holds A1 B2: its windows cover them,
    // and before any positioning Older enters at the newest, Newer finds nothing.
    QORListValQORVRDeviceEvent kinds = Kinds({0, 1});
    QORVRClientIterator first(&pool, kinds, 1);
    Arrive("A1 B2");
    first.Synchronize();

    QORVRClientIterator fresh(&pool, kinds, 1);
    EXPECT_EQ(Run(fresh, "c n o o o n"), "- - B2 A1 - A1");

    QORVRClientIterator another(&pool, kinds, 1);
    EXPECT_EQ(Run(another, "O n n"), "A1 B2 -");
}

TEST_F(ClientIterator, EachUpdateOpensTheWindowsOnWhatArrivedSince)
{
    QORListValQORVRDeviceEvent kinds = Kinds({0, 1, Z});
    QORVRClientIterator client(&pool, kinds, 1);
    Arrive("A1 B2");
    Cycle(client);
    EXPECT_EQ(Run(client, "c o o"), "B2 A1 -");

    Cycle(client); // nothing new: every window is empty
    EXPECT_EQ(Run(client, "c N O o n"), "- - - - -");

    Arrive("A3 A4");
    client.Synchronize(); // the windows stay as the previous update left them
    EXPECT_EQ(Run(client, "c"), "-");
    client.UpdateIterationBounds(); // A's window on exactly the new events, B's empty
    EXPECT_EQ(Run(client, "c o o"), "A4 A3 -");

    Arrive("B5");
    client.Synchronize();
    EXPECT_EQ(Run(client, "c o o"), "A4 A3 -") << "a synchronization alone keeps the windows";
    client.UpdateIterationBounds();
    EXPECT_EQ(Run(client, "O n"), "B5 -");
}

TEST_F(ClientIterator, WindowCleanedAwayReopensOnTheWholeChain)
{
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator client(&pool, kinds, 1);
    Arrive("A1");
    Cycle(client);
    ASSERT_EQ(Run(client, "c"), "A1");

    // The client did not keep up: A1 and A2 are cleaned away before it synchronizes.
    Arrive("A2");
    pool.Clean();
    Arrive("A3");
    pool.Clean();
    client.Synchronize();
    EXPECT_EQ(Run(client, "c N"), "- -");
    client.UpdateIterationBounds();
    EXPECT_EQ(Run(client, "c o"), "A3 -");
}

TEST_F(ClientIterator, WindowsFollowTheirKindWhenASynchronizationMovesIt)
{
    QORListValQORVRDeviceEvent kinds = Kinds({0, 2});
    QORVRClientIterator client(&pool, kinds, 1);
    QORVRClientIterator sibling(&pool, kinds, 1); // same thread, never synchronizes itself
    Arrive("B1");
    pool.Clean();
    Arrive("C2");
    Cycle(client);
    sibling.UpdateIterationBounds();
    ASSERT_EQ(client.GetParent()->GetReferenceList().Locate(2, 1), 2);
    EXPECT_EQ(Run(client, "c o"), "C2 -");
    EXPECT_EQ(Run(sibling, "c o"), "C2 -");

    // B is cleaned away, so C moves from position 2 to 1; A arrives behind it.
    pool.Clean();
    Arrive("A3");
    client.Synchronize();
    ASSERT_EQ(client.GetParent()->GetReferenceList().Locate(2, 1), 1);
    EXPECT_EQ(Run(client, "c o N O"), "C2 - C2 C2") << "the same walk as before the synchronization";

    client.UpdateIterationBounds();
    sibling.UpdateIterationBounds();
    EXPECT_EQ(Run(client, "c o"), "A3 -");
    EXPECT_EQ(Run(sibling, "c o"), "A3 -");
}

TEST_F(ClientIterator, WithoutKindsOrPoolEverythingIsNull)
{
    QORListValQORVRDeviceEvent none;
    QORListValQORVRDeviceEvent kinds = Kinds({0});
    QORVRClientIterator noKinds(&pool, none, 1);
    QORVRClientIterator noPool(nullptr, kinds, 1);
    QORVRClientIterator watcher(&pool, kinds, 1);
    Arrive("A1");
    for (QORVRClientIterator* client : {&noKinds, &noPool}) {
        EXPECT_EQ(Run(*client, "cNOon"), "- - - - -");
        Cycle(*client);
        EXPECT_EQ(Run(*client, "cNOon"), "- - - - -");
    }
    EXPECT_EQ(noPool.GetParent(), nullptr);
    EXPECT_EQ(Describe(*watcher.GetParent()), "") << "an iterator without kinds does not synchronize";
}

TEST_F(ClientIterator, EventsToParseAreOwnCopiesOfTheKinds)
{
    QORListValQORVRDeviceEvent kinds = Kinds({3, 1});
    QORVRClientIterator client(&pool, kinds, 1);
    QORListValQORVRDeviceEvent copy = client.GetEventsToParse();
    ASSERT_EQ(copy.Size(), 2);
    EXPECT_EQ(copy[1].GetReference(), 3);
    EXPECT_EQ(copy[2].GetReference(), 1);
    EXPECT_NE(copy[1].GetEventID(), kinds[1].GetEventID());
}
