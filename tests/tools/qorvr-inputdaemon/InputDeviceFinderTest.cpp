// Finding input devices in a folder laid out as /dev/input and /sys/class/input.

#include "InputDeviceFinder.h"

#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// A /dev/input with event2, event10, event3 and a mouse0, and the sysfs names
// of event3 and event10 only.
class InputDeviceFinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _root = _scratch.Path();
        std::filesystem::create_directories(_root / "dev");
        // event10 is made first and also sorts before event2 as text, so only an order by number
        // passes. mouse0 and eventx have to be left out, and empty plain files are enough for the
        // others to count.
        for (const char* node : {"event10", "event2", "event3", "mouse0", "eventx"})
            std::ofstream(_root / "dev" / node);
        WriteName("event3", "Microsoft X-Box 360 pad");
        WriteName("event10", "Logitech USB Optical Mouse");
    }
    void WriteName(const std::string& node, const std::string& name)
    {
        std::filesystem::create_directories(_root / "sys" / node / "device");
        // The name ends in a newline, as in sysfs, and Find has to strip it: the test expects the
        // bare name.
        std::ofstream(_root / "sys" / node / "device" / "name") << name << "\n";
    }

    qorvrtest::ScratchFolder _scratch;
    // Set in SetUp; dev under it stands for /dev/input and sys for /sys/class/input.
    std::filesystem::path _root;
};

} // namespace

TEST_F(InputDeviceFinderTest, EventNodesComeByNumberWithTheirSysfsNames)
{
    std::vector<FoundDevice> found = InputDeviceFinder::Find((_root / "dev").string(), (_root / "sys").string());
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ((_root / "dev" / "event2").string(), found[0].path);
    // No name file was written for event2; the device is still listed, with an empty name.
    EXPECT_EQ("", found[0].name);
    EXPECT_EQ((_root / "dev" / "event3").string(), found[1].path);
    EXPECT_EQ("Microsoft X-Box 360 pad", found[1].name);
    EXPECT_EQ((_root / "dev" / "event10").string(), found[2].path);
    EXPECT_EQ("Logitech USB Optical Mouse", found[2].name);
}

TEST_F(InputDeviceFinderTest, AMissingFolderHasNoDevices)
{
    // Here the sys folder exists and the device folder does not: the result is an empty list, not
    // an exception.
    EXPECT_TRUE(InputDeviceFinder::Find((_root / "none").string(), (_root / "sys").string()).empty());
}

TEST(InputDeviceFinder, ANameMatchesTextItContainsInAnyCase)
{
    EXPECT_TRUE(InputDeviceFinder::NameMatches("Microsoft X-Box 360 pad", "x-box"));
    EXPECT_TRUE(InputDeviceFinder::NameMatches("Microsoft X-Box 360 pad", "360 PAD"));
    EXPECT_TRUE(InputDeviceFinder::NameMatches("Microsoft X-Box 360 pad", "Microsoft X-Box 360 pad"));
    // Case is ignored but punctuation is not: the hyphen in X-Box keeps xbox from matching.
    EXPECT_FALSE(InputDeviceFinder::NameMatches("Microsoft X-Box 360 pad", "xbox"));
    EXPECT_FALSE(InputDeviceFinder::NameMatches("", "pad"));
}
