// Listing /dev/input/eventN and matching devices by name.

#include "InputDeviceFinder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// N of "eventN", or -1.
long EventNumber(const std::string& fileName)
{
    // rfind with position 0 tests only the start of the name. A bare "event" has no number and is
    // refused as well.
    if (fileName.rfind("event", 0) != 0 || fileName.size() == 5)
        return -1;
    std::string digits = fileName.substr(5);
    // Six digits at most keep the number within a long, so strtol cannot overflow; "event12" gives
    // 12 and "event1x" gives -1.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6)
        return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

std::string SysfsName(const std::string& sysfsFolder, const std::string& fileName)
{
    // If the file cannot be read the name stays empty, and Find lists the device all the same.
    std::ifstream file(sysfsFolder + "/" + fileName + "/device/name");
    std::string name;
    std::getline(file, name);
    return name;
}

std::string Lowered(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::vector<FoundDevice> InputDeviceFinder::Find(const std::string& deviceFolder, const std::string& sysfsFolder)
{
    // Each number is kept beside its device for the sort below: event2 comes before event10, which
    // a sort by path would turn round.
    std::vector<std::pair<long, FoundDevice>> numbered;
    // Devices come and go while the folder is read: errors end the listing
    // instead of throwing.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(deviceFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string fileName = entry->path().filename().string();
        long number = EventNumber(fileName);
        if (number >= 0)
            numbered.push_back({number, {entry->path().string(), SysfsName(sysfsFolder, fileName)}});
    }
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FoundDevice> devices;
    for (auto& [number, device] : numbered)
        devices.push_back(std::move(device));
    return devices;
}

bool InputDeviceFinder::NameMatches(const std::string& name, const std::string& text)
{
    // The text may stand anywhere in the name, and an empty text matches every name.
    return Lowered(name).find(Lowered(text)) != std::string::npos;
}
