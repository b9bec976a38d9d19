/*
 * Drives a data pool through short text scripts and compares the resulting chains with expected
 * text. RunScript feeds events, cleanings and duplications to a ScriptPool, and duplications land
 * in a Mirror that owns its copies. The tables cover which events a cleaning destroys and how many
 * copies a duplication makes. The last test checks that surviving copies keep their addresses.
 * Pools and mirrors must be gone before the live count is read, since both keep events alive.
 */
#include "QORDataPool.h"
#include "PoolTestHelpers.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace pooltest;

namespace {

// A data pool filled the way the multi-thread pool fills it: each new event
// goes to the head of its reference's chain, a new reference to the end.
class ScriptPool : public QORDataPool {
public:
    ~ScriptPool()
    {
        // Two passes are needed: the first only marks the current heads, and the second destroys
        // everything from those marks back, which empties the pool when nothing arrives in
        // between.
        Clean();
        Clean();
    }

    void Add(QORVRDeviceEvent* event)
    {
        // Positions start at 1, so a result of 0 or less means the reference has no chain yet.
        int i = _references.Locate(event->GetReference(), 1);
        if (i > 0) {
            // The old head is linked behind the new event before the list entry is overwritten,
            // otherwise the chain would be lost. The tail entry stays valid because insertion
            // happens only at the front.
            event->SetNextEvent(_heads[i]);
            _heads[i] = event;
        } else {
            // A lone event is both head and tail. All three lists grow together, since one
            // position must describe the same reference in each of them.
            _heads.Append(event);
            _tails.Append(event);
            _references.Append(event->GetReference());
        }
    }
};

// Another pool's lists, owned by the test as a thread pool owns its own.
struct Mirror {
    QORListPtrQORVRDeviceEvent heads;
    QORListPtrQORVRDeviceEvent tails;
    QORRawCollint references;

    ~Mirror()
    {
        // Destroying from the head takes the whole chain, so the tails need no separate pass.
        for (int i = 1; i <= heads.Size(); ++i)
            QORDataPool::DestroyChain(heads[i]);
    }
};

// Runs a script of "A3" (add event A3), "clean" and "dup" (duplicate into the
// mirror); returns the number of events built by the last "dup".
long RunScript(ScriptPool& pool, Mirror& mirror, const std::string& script)
{
    std::istringstream words(script);
    std::string word;
    long built = 0;
    while (words >> word) {
        if (word == "clean") {
            pool.Clean();
        } else if (word == "dup") {
            // The counter does not fall when events are destroyed, so the difference is what this
            // duplication built, even if it also trimmed old copies.
            long before = QORVRDeviceEvent::_CountDeviceEvent;
            pool.DuplicatePool(mirror.heads, mirror.tails, mirror.references);
            built = QORVRDeviceEvent::_CountDeviceEvent - before;
        } else {
            // The first letter gives the reference and the rest the seconds: "B12" becomes
            // reference 1 at 12 seconds. Only one letter is read, and the keywords must be matched
            // earlier because their tails are not numbers.
            pool.Add(Event(word[0] - 'A', std::stoi(word.substr(1))));
        }
    }
    return built;
}

std::set<const QORVRDeviceEvent*> EventsOf(const QORListPtrQORVRDeviceEvent& heads)
{
    // Collects addresses rather than labels, so a copy and its original count as different events.
    std::set<const QORVRDeviceEvent*> events;
    for (int i = 1; i <= heads.Size(); ++i)
        for (const QORVRDeviceEvent* e = heads[i]; e; e = e->NextEvent())
            events.insert(e);
    return events;
}

// The expected pool is written as Describe prints it, and the marks as DescribeMarks does.
struct CleanCase {
    const char* name;
    const char* script;
    const char* pool;
    const char* marks;
};

} // namespace

TEST(QORDataPool, CleanDestroysInTwoGenerations)
{
    // For "A1 A2 clean A3 clean", the first cleaning marks A2, A3 then goes in front, and the
    // second cleaning destroys A2 and A1 and marks A3. A reference whose head is still the marked
    // event loses its whole chain and its position.
    const CleanCase cases[] = {
        {"empty pool", "clean", "", ""},
        {"two cleanings without arrival empty everything", "A1 B2 clean clean", "", ""},
        {"first cleaning destroys nothing, marks the heads", "A1 A2 clean", "A:2,1", "A2"},
        {"second cleaning keeps only what came after the first", "A1 A2 clean A3 clean", "A:3", "A3"},
        {"third cleaning without arrival drops the position", "A1 A2 clean A3 clean clean", "", ""},
        {"the new tail is the oldest arrival since the previous cleaning", "A1 A2 clean A3 A4 clean", "A:4,3",
         "A4"},
        {"a reference without arrival loses its position, the later ones move down",
         "A1 B2 C3 clean B4 C5 clean", "B:4 C:5", "B4 C5"},
        {"positions added after a cleaning are kept for one more", "A1 clean B2 clean", "B:2", "B2"},
        {"a middle reference drops", "A1 B2 C3 clean A4 C5 clean", "A:4 C:5", "A4 C5"},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ScriptPool pool;
            Mirror unused;
            RunScript(pool, unused, c.script);
            EXPECT_EQ(Describe(pool), c.pool);
            EXPECT_EQ(DescribeMarks(pool), c.marks);
        }
        // Read outside the inner block, after the pool's destructor has run its cleanings.
        EXPECT_EQ(CountedField::live, 0) << "events left alive after the pool went";
    }
}

namespace {

struct DuplicateCase {
    const char* name;
    const char* script;
    const char* mirror;
    long copiesByLastDuplication;
};

} // namespace

TEST(QORDataPool, DuplicatePoolMirrorsTheSourceCopyingOnlyWhatIsNew)
{
    // In "A1 B2 dup clean B3 clean A4 dup", the second cleaning drops A and leaves B3, so A4
    // reopens its reference after B. The mirror must go from A, B to B, A, and builds two copies,
    // B3 and A4.
    const DuplicateCase cases[] = {
        {"into empty lists every event is copied, in order", "A1 A2 B3 dup", "A:2,1 B:3", 3},
        {"a second duplication copies nothing", "A1 A2 B3 dup dup", "A:2,1 B:3", 0},
        {"new events go in front of the old copies", "A1 dup A2 A3 dup", "A:3,2,1", 2},
        {"a new reference gets a new position", "A1 dup B2 dup", "A:1 B:2", 1},
        {"a vanished reference loses its chain", "A1 B2 dup clean B3 clean dup", "B:3", 1},
        {"the copies older than the source's oldest go", "A1 clean A2 A3 dup clean dup", "A:3,2", 0},
        {"trimming after the source was cleaned, with a new arrival", "A1 A2 dup clean A3 clean dup", "A:3", 1},
        {"reordered references are realigned", "A1 B2 dup clean B3 clean A4 dup", "B:3 A:4", 2},
        {"a reference that only moved is not copied again", "A1 B2 C3 clean A4 C5 dup clean B6 dup",
         "A:4 C:5 B:6", 1},
        {"an empty source empties the mirror", "A1 B2 dup clean clean dup", "", 0},
    };
    for (const DuplicateCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ScriptPool pool;
            Mirror mirror;
            long copies = RunScript(pool, mirror, c.script);
            EXPECT_EQ(Describe(mirror.references, mirror.heads, mirror.tails), c.mirror);
            // The fixed text above guards against pool and mirror being wrong in the same way.
            EXPECT_EQ(Describe(mirror.references, mirror.heads, mirror.tails), Describe(pool));
            EXPECT_EQ(copies, c.copiesByLastDuplication);

            // The mirror holds copies, never the source's own events.
            std::set<const QORVRDeviceEvent*> source = EventsOf(pool.GetHeads());
            for (const QORVRDeviceEvent* e : EventsOf(mirror.heads))
                EXPECT_EQ(source.count(e), 0u) << Label(e) << " is shared with the source";
        }
        EXPECT_EQ(CountedField::live, 0) << "events left alive";
    }
}

TEST(QORDataPool, DuplicationKeepsTheChainsItDoesNotChange)
{
    // A reference that only moves keeps the very events it had: nothing is
    // rebuilt, so pointers into it (an iterator's windows) stay valid.
    ScriptPool pool;
    Mirror mirror;
    RunScript(pool, mirror, "A1 B2 C3 clean A4 C5 dup");
    // C is third here, with the chain C5, C3 in the mirror.
    const QORVRDeviceEvent* cHead = mirror.heads[3];
    RunScript(pool, mirror, "clean B6 dup");
    // B lost its position in the cleaning and B6 came back at the end, so C (reference 2) has
    // moved from position 3 to 2.
    ASSERT_EQ(mirror.references[2], 2);
    EXPECT_EQ(mirror.heads[2], cHead);
    EXPECT_EQ(mirror.tails[2], cHead); // C3 was trimmed away, C5 remains
}
