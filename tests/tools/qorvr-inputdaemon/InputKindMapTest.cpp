// The kinds of a device from its capability table, without a device.

#include "InputKindMap.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <string>
#include <vector>

namespace {

struct Shape {
    std::string name;
    int integers;
    int booleans;
    int doubles;
};

std::vector<Shape> ShapesOf(const InputKindMap& map)
{
    std::vector<Shape> shapes;
    for (const InputKind& kind : map.Kinds())
        shapes.push_back({kind.name, kind.integers, kind.booleans, kind.doubles});
    return shapes;
}

void ExpectShapes(const std::vector<Shape>& expected, const InputKindMap& map)
{
    std::vector<Shape> actual = ShapesOf(map);
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, actual[i].name);
        EXPECT_EQ(expected[i].integers, actual[i].integers);
        EXPECT_EQ(expected[i].booleans, actual[i].booleans);
        EXPECT_EQ(expected[i].doubles, actual[i].doubles);
    }
}

} // namespace

// Whatever order the table lists them in, the kinds come by type (keys,
// relative axes, absolute axes, switches) then code, named by the kernel,
// each with its shape; a code listed twice is one kind.
TEST(InputKindMap, EveryServedTypeGivesOneKindPerCodeInTheKernelsOrder)
{
    InputKindMap map({{EV_SW, SW_LID},
                      {EV_ABS, ABS_Z, 0, 255},
                      {EV_KEY, BTN_SOUTH},
                      {EV_REL, REL_WHEEL},
                      {EV_ABS, ABS_X, -32768, 32767},
                      {EV_KEY, KEY_A},
                      {EV_REL, REL_X},
                      {EV_KEY, KEY_A}});
    ExpectShapes({{"KEY_A", 1, 1, 0},
                  {"BTN_SOUTH", 1, 1, 0},
                  {"REL_X", 1, 0, 0},
                  {"REL_WHEEL", 1, 0, 0},
                  {"ABS_X", 1, 0, 1},
                  {"ABS_Z", 1, 0, 1},
                  {"SW_LID", 0, 1, 0}},
                 map);
    EXPECT_EQ(4, map.Find(EV_ABS, ABS_X));
    EXPECT_EQ(-1, map.Find(EV_ABS, ABS_Y));
    EXPECT_EQ(-1, map.Find(EV_MSC, MSC_SCAN));
    EXPECT_TRUE(map.Unserved().empty());
}

// Multitouch slots, force feedback and LEDs are named once each and give no
// kind; ABS_MT_SLOT is the first code of the slots.
TEST(InputKindMap, MultitouchForceFeedbackAndLedsAreListedAsNotServed)
{
    InputKindMap map({{EV_ABS, ABS_MISC, 0, 10},
                      {EV_ABS, ABS_MT_SLOT, 0, 9},
                      {EV_ABS, ABS_MT_POSITION_X, 0, 4000},
                      {EV_FF, FF_RUMBLE},
                      {EV_FF, FF_GAIN},
                      {EV_LED, LED_CAPSL},
                      {EV_MSC, MSC_SCAN}});
    ExpectShapes({{"ABS_MISC", 1, 0, 1}}, map);
    EXPECT_EQ((std::vector<std::string>{"multitouch slots (ABS_MT_*)", "LEDs (EV_LED)", "force feedback (EV_FF)"}),
              map.Unserved());
}

TEST(InputKindMap, ACodeTheKernelHeadersDoNotNameGetsItsNumber)
{
    EXPECT_EQ("BTN_TRIGGER_HAPPY1", InputKindMap::CodeName(EV_KEY, BTN_TRIGGER_HAPPY1));
    EXPECT_EQ("ABS_HAT0Y", InputKindMap::CodeName(EV_ABS, ABS_HAT0Y));
    EXPECT_EQ("KEY_0x21f", InputKindMap::CodeName(EV_KEY, 0x21f));
}

// Both ends of every usual range, the middle, a zero-based and a one-based
// range, values beyond the ends, and a range with no width.
TEST(InputKindMap, AxesScaleFromTheirRangeToMinusOneOneOrZeroOne)
{
    struct Case {
        int value, minimum, maximum;
        double scaled;
    } cases[] = {
        {-32768, -32768, 32767, -1.0}, {32767, -32768, 32767, 1.0}, {-1, -1, 1, -1.0},
        {0, -1, 1, 0.0},               {1, -1, 1, 1.0},             {0, 0, 255, 0.0},
        {255, 0, 255, 1.0},            {512, 0, 1023, 512.0 / 1023}, {1, 1, 5, 0.0},
        {5, 1, 5, 1.0},                {-5, -1, 1, -1.0},           {300, 0, 255, 1.0},
        {7, 3, 3, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.minimum) + ".." + std::to_string(c.maximum));
        EXPECT_DOUBLE_EQ(c.scaled, InputKindMap::Scale(c.value, c.minimum, c.maximum));
    }
}

// A key's record carries the kernel value and whether it is down (a repeat
// is down); an axis its raw value and the scaled one; a relative axis its
// delta; a switch whether it is on.
TEST(InputKindMap, RecordValuesFollowTheKindsShape)
{
    InputKindMap map({{EV_KEY, KEY_A}, {EV_REL, REL_X}, {EV_ABS, ABS_Z, 0, 255}, {EV_SW, SW_LID}});
    RecordValues repeat = map.Values(map.Find(EV_KEY, KEY_A), 2);
    EXPECT_EQ(std::vector<int>{2}, repeat.integers);
    EXPECT_EQ(std::vector<int>{1}, repeat.booleans);
    EXPECT_TRUE(repeat.doubles.empty());
    RecordValues up = map.Values(map.Find(EV_KEY, KEY_A), 0);
    EXPECT_EQ(std::vector<int>{0}, up.booleans);
    RecordValues axis = map.Values(map.Find(EV_ABS, ABS_Z), 255);
    EXPECT_EQ(std::vector<int>{255}, axis.integers);
    EXPECT_EQ(std::vector<double>{1.0}, axis.doubles);
    EXPECT_TRUE(axis.booleans.empty());
    RecordValues moved = map.Values(map.Find(EV_REL, REL_X), -7);
    EXPECT_EQ(std::vector<int>{-7}, moved.integers);
    EXPECT_TRUE(moved.booleans.empty() && moved.doubles.empty());
    RecordValues lid = map.Values(map.Find(EV_SW, SW_LID), 1);
    EXPECT_EQ(std::vector<int>{1}, lid.booleans);
    EXPECT_TRUE(lid.integers.empty() && lid.doubles.empty());
}
