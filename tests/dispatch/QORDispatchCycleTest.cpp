// The dispatch cycle record: when the shared pool is cleaned, as scripts of
// registrations, marks and unregistrations checked after every step.

#include "QORDispatchCycle.h"

#include "BrokerlessHost.h"
#include "DispatchTestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dispatchtest;

namespace {

// 'R': register, expecting the identifier arg; 'M': mark arg; 'U': unregister arg.
struct Step {
    char op;
    int arg;
    bool cleans; // whether this step completes a cycle
};

// One script: its steps run in order on a single record, so each expectation depends on all the
// steps before it.
struct CycleCase {
    const char* name;
    std::vector<Step> steps;
};

// In the first script 1 marks twice without effect, since 2 is still awaited; the mark of 2
// completes the cycle, and both must then mark again. In the fourth, 1 has marked when 2
// unregisters: nobody is awaited any more, yet the count moves only at the following M0. The next
// M0 completes nothing, because 1 has to mark anew.
const std::vector<CycleCase> kCases = {
    {"two dispatchers: each cycle waits for both",
     {{'R', 1, false}, {'R', 2, false}, {'M', 1, false}, {'M', 1, false}, {'M', 2, true}, {'M', 1, false},
      {'M', 2, true}, {'M', 2, false}, {'M', 2, false}, {'M', 1, true}}},
    {"a dispatcher registered mid-cycle must mark before that cycle completes",
     {{'R', 1, false}, {'R', 2, false}, {'M', 1, false}, {'R', 3, false}, {'M', 2, false}, {'M', 1, false},
      {'M', 3, true}, {'M', 3, false}, {'M', 2, false}, {'M', 1, true}}},
    {"after A unregisters, each mark of B alone completes a cycle",
     {{'R', 1, false}, {'R', 2, false}, {'M', 2, false}, {'U', 1, false}, {'M', 2, true}, {'M', 2, true},
      {'M', 1, false}, {'M', 2, true}}},
    {"unregistering the last one waited for leaves the cycle to the next test",
     {{'R', 1, false}, {'R', 2, false}, {'M', 1, false}, {'U', 2, false}, {'M', 0, true}, {'M', 0, false},
      {'M', 1, true}}},
    {"no dispatcher: every mark completes a cycle, with any identifier",
     {{'M', 0, true}, {'M', 0, true}, {'M', 5, true}}},
    {"identifier 0 tests the cycle and never counts as a mark",
     {{'R', 1, false}, {'R', 2, false}, {'M', 0, false}, {'M', 1, false}, {'M', 0, false}, {'M', 2, true},
      {'M', 0, false}, {'M', 1, false}, {'M', 0, false}, {'M', 2, true}}},
    {"unknown, unregistered and negative identifiers change no entry",
     {{'R', 1, false}, {'R', 2, false}, {'R', 3, false}, {'U', 3, false}, {'M', 7, false}, {'M', 3, false},
      {'M', 1, false}, {'M', -1, false}, {'M', -2, false}, {'M', 2, true}, {'M', -1, false}, {'M', -2, false},
      {'M', 1, false}, {'M', 2, true}}},
};

// "step 3: M1"
std::string Describe(size_t index, const Step& step)
{
    // The index counts from 0 and the text from 1, so a failure at index 2 is reported as step 3.
    std::string text = "step ";
    text += std::to_string(index + 1);
    text += ": ";
    text += step.op;
    text += std::to_string(step.arg);
    return text;
}

} // namespace

using DispatchCycleTest = BrokerlessHost;

TEST_F(DispatchCycleTest, CleansOnceEveryRegisteredDispatcherHasMarked)
{
    for (const CycleCase& script : kCases) {
        SCOPED_TRACE(script.name);
        // A fresh record for each script: identifiers start again at 1.
        CycleHold hold;
        ASSERT_NE(nullptr, hold.cycle);
        for (size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            SCOPED_TRACE(Describe(i, step));
            // Read again before each step, so the check below sees what this step alone added to
            // the count.
            const long before = hold.Completed();
            if (step.op == 'R')
                EXPECT_EQ(step.arg, hold.cycle->RegisterDispatcher());
            else if (step.op == 'U')
                hold.cycle->UnregisterDispatcher(step.arg);
            else
                hold.cycle->MarkDispatched(step.arg);
            // Checked after registrations and unregistrations too: in these scripts only a mark
            // ever completes a cycle, and it adds exactly one.
            EXPECT_EQ(step.cleans ? before + 1 : before, hold.Completed());
        }
    }
}

TEST_F(DispatchCycleTest, IsSharedByItsHoldersAndRenewedAfterTheLast)
{
    // Plain pointers instead of CycleHold, so that each reference can be released at a chosen
    // point between the registrations.
    QORDispatchCycle* first = QORDispatchCycle::GetDispatchCycle();
    QORDispatchCycle* second = QORDispatchCycle::GetDispatchCycle();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, first->RegisterDispatcher());
    EXPECT_EQ(2, first->RegisterDispatcher());
    // Gives back one of two references; the record lives on through the second, which is why the
    // next identifier is 3 and not 1.
    first->ReleaseDispatchCycle();
    // Still held: identifiers go on.
    EXPECT_EQ(3, second->RegisterDispatcher());
    second->ReleaseDispatchCycle();

    // The release above was the last one, so this gets a new record: identifiers restart at 1 and
    // no cycle is counted yet.
    CycleHold renewed;
    EXPECT_EQ(1, renewed.cycle->RegisterDispatcher());
    EXPECT_EQ(0, renewed.Completed());
}
