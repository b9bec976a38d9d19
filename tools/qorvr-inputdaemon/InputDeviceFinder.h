#pragma once

// Finding the machine's input devices by path and by name.

#include <string>
#include <vector>

struct FoundDevice {
    std::string path;
    // From sysfs, which needs no permission on the device; empty when unknown.
    std::string name;
};

class InputDeviceFinder {
public:
    // Every eventN of the folder, by N, named from sysfs (empty folders or
    // missing ones give none).
    static std::vector<FoundDevice> Find(const std::string& deviceFolder = "/dev/input",
                                         const std::string& sysfsFolder = "/sys/class/input");
    // True when the name contains the text, ignoring ASCII case.
    static bool NameMatches(const std::string& name, const std::string& text);
};
