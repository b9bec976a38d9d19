// Frames, changes, SYN_DROPPED and the queues of streams, without a device.

#include "ControlState.h"
#include "ReportHub.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <map>
#include <utility>
#include <vector>

namespace {

const std::vector<InputControl> kControls = {
    {EV_KEY, BTN_SOUTH}, {EV_KEY, BTN_EAST}, {EV_REL, REL_X},
    {EV_ABS, ABS_X, -32768, 32767, 100}, {EV_ABS, ABS_Z, 0, 255}, {EV_SW, SW_LID},
};

class ControlStateTest : public ::testing::Test {
protected:
    int Kind(int type, int code) const { return _map.Find(type, code); }
    ControlChange Change(int type, int code, int value) const { return {Kind(type, code), value}; }

    InputKindMap _map{kControls};
    ControlState _state{_map, kControls};
};

void ExpectReport(const Report& expected, const Report& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].kind, actual[i].kind);
        EXPECT_EQ(expected[i].value, actual[i].value);
    }
}

} // namespace

TEST(EventFramer, AFrameEndsAtSynReportAndSynDroppedThrowsTheFrameUnderWayAway)
{
    EventFramer framer;
    EXPECT_EQ(EventFramer::Step::kPending, framer.Add({EV_KEY, BTN_SOUTH, 1}));
    EXPECT_EQ(EventFramer::Step::kPending, framer.Add({EV_MSC, MSC_SCAN, 4}));
    ASSERT_EQ(EventFramer::Step::kFrameComplete, framer.Add({EV_SYN, SYN_REPORT, 0}));
    ASSERT_EQ(2u, framer.Frame().size());
    EXPECT_EQ(BTN_SOUTH, framer.Frame()[0].code);

    framer.Add({EV_ABS, ABS_X, 5});
    EXPECT_EQ(EventFramer::Step::kDropped, framer.Add({EV_SYN, SYN_DROPPED, 0}));
    framer.Add({EV_ABS, ABS_Z, 9});
    ASSERT_EQ(EventFramer::Step::kFrameComplete, framer.Add({EV_SYN, SYN_REPORT, 0}));
    ASSERT_EQ(1u, framer.Frame().size());
    EXPECT_EQ(ABS_Z, framer.Frame()[0].code);
}

// The frame's order; values that did not change (the axis' starting value
// among them) and codes without a kind give nothing; a control changed twice
// comes once at its first place with its last value, a relative axis summed.
TEST_F(ControlStateTest, AFrameGivesTheControlsThatChangedInItsOrder)
{
    Report report = _state.ApplyFrame({{EV_ABS, ABS_Z, 10},
                                       {EV_ABS, ABS_X, 100},
                                       {EV_MSC, MSC_SCAN, 7},
                                       {EV_REL, REL_X, 3},
                                       {EV_KEY, BTN_SOUTH, 1},
                                       {EV_REL, REL_X, -5},
                                       {EV_ABS, ABS_Z, 12},
                                       {EV_REL, REL_X, 0}});
    ExpectReport({Change(EV_ABS, ABS_Z, 12), Change(EV_REL, REL_X, -2), Change(EV_KEY, BTN_SOUTH, 1)}, report);
    EXPECT_TRUE(_state.ApplyFrame({{EV_KEY, BTN_SOUTH, 1}, {EV_ABS, ABS_Z, 12}}).empty());
}

TEST_F(ControlStateTest, EveryKeyRepeatIsAChange)
{
    _state.ApplyFrame({{EV_KEY, BTN_EAST, 1}});
    for (int i = 0; i < 3; ++i)
        ExpectReport({Change(EV_KEY, BTN_EAST, 2)}, _state.ApplyFrame({{EV_KEY, BTN_EAST, 2}}));
    ExpectReport({Change(EV_KEY, BTN_EAST, 0)}, _state.ApplyFrame({{EV_KEY, BTN_EAST, 0}}));
}

// After a SYN_DROPPED the device's own values win: every key, axis or switch
// that differs comes, in kind order, and becomes the state; a held key that
// was repeating is still down.
TEST_F(ControlStateTest, AResyncGivesWhatDiffersFromTheDeviceNow)
{
    _state.ApplyFrame({{EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 2}});
    std::map<std::pair<int, int>, int> device{{{EV_KEY, BTN_SOUTH}, 0}, {{EV_KEY, BTN_EAST}, 1},
                                              {{EV_ABS, ABS_X}, -32768}, {{EV_ABS, ABS_Z}, 0},
                                              {{EV_SW, SW_LID}, 1}};
    auto deviceValue = [&](int type, int code) { return device[{type, code}]; };
    ExpectReport({Change(EV_KEY, BTN_SOUTH, 0), Change(EV_ABS, ABS_X, -32768), Change(EV_SW, SW_LID, 1)},
                 _state.Resync(deviceValue));
    EXPECT_TRUE(_state.Resync(deviceValue).empty());
    EXPECT_EQ(-32768, _state.Value(Kind(EV_ABS, ABS_X)));
}

TEST_F(ControlStateTest, ASnapshotHasEveryAxisAndSwitchAndTheKeysHeldDown)
{
    _state.ApplyFrame({{EV_KEY, BTN_EAST, 1}, {EV_REL, REL_X, 4}});
    ExpectReport({Change(EV_KEY, BTN_EAST, 1), Change(EV_ABS, ABS_X, 100), Change(EV_ABS, ABS_Z, 0),
                  Change(EV_SW, SW_LID, 0)},
                 _state.Snapshot());
}

TEST_F(ControlStateTest, MergingKeepsTheFirstPlacesTheLastValuesAndTheSums)
{
    Report earlier{Change(EV_KEY, BTN_SOUTH, 1), Change(EV_REL, REL_X, 2147483000)};
    _state.Merge(&earlier, {Change(EV_ABS, ABS_Z, 3), Change(EV_REL, REL_X, 1000), Change(EV_KEY, BTN_SOUTH, 0)});
    ExpectReport({Change(EV_KEY, BTN_SOUTH, 0), Change(EV_REL, REL_X, 2147483647), Change(EV_ABS, ABS_Z, 3)},
                 earlier);
}

// A stream opens with the state, then gets each report on its own, or all
// of them as one when it merges; a stalled stream keeps a bounded queue
// whose last report holds the rest; once the device is gone a stream gets
// what it still has, then kGone.
TEST(ReportHub, StreamsGetTheStateThenEachReportBoundedAndThenTheEnd)
{
    InputKindMap map(kControls);
    ReportHub hub(map, kControls);
    int plain = 0;
    int merging = 0;
    std::vector<Report> reports;
    ASSERT_EQ(ReportHub::Taken::kReports, hub.TakeReports(&plain, false, 0, &reports));
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(3u, reports[0].size()) << "ABS_X, ABS_Z and SW_LID";
    EXPECT_TRUE(hub.WaitForFirstStream(0));
    hub.TakeReports(&merging, true, 0, &reports);
    EXPECT_EQ(ReportHub::Taken::kIdle, hub.TakeReports(&plain, false, 0, &reports));

    hub.PublishFrame({{EV_KEY, BTN_SOUTH, 1}});
    hub.PublishFrame({{EV_REL, REL_X, 2}, {EV_KEY, BTN_SOUTH, 0}});
    ASSERT_EQ(ReportHub::Taken::kReports, hub.TakeReports(&plain, false, 0, &reports));
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(1u, reports[0].size());
    EXPECT_EQ(2u, reports[1].size());
    ASSERT_EQ(ReportHub::Taken::kReports, hub.TakeReports(&merging, true, 0, &reports));
    ASSERT_EQ(1u, reports.size());
    ExpectReport({{map.Find(EV_KEY, BTN_SOUTH), 0}, {map.Find(EV_REL, REL_X), 2}}, reports[0]);

    for (size_t i = 0; i < ReportHub::kMaxQueuedReports + 10; ++i)
        hub.PublishFrame({{EV_REL, REL_X, 1}});
    hub.MarkGone();
    ASSERT_EQ(ReportHub::Taken::kReports, hub.TakeReports(&plain, false, 0, &reports));
    ASSERT_EQ(ReportHub::kMaxQueuedReports, reports.size());
    EXPECT_EQ(11, reports.back()[0].value);
    EXPECT_EQ(ReportHub::Taken::kGone, hub.TakeReports(&plain, false, 0, &reports));
    EXPECT_EQ(2, hub.StreamCount());
    hub.CloseStream(&plain);
    hub.CloseStream(&merging);
    EXPECT_EQ(0, hub.StreamCount());
}
