#pragma once

#include <string>

// A kind named on the command line: DEVICE/KIND[#NUMBER]. The kind is what
// follows the last '/', so a device name may hold '/' ("Rig/Left/Tracker" is
// the kind Tracker of the device "Rig/Left"); a kind name with a '/' cannot
// be named. What follows the last '#' of the kind is its number (1 when there
// is no '#'); a kind whose name holds a '#' is named with its number
// ("Pad/Hat#2#1").
struct KindSpec {
    std::string device;
    std::string kind;
    int number = 1;

    // False, with a message in error, when the text is no such name.
    static bool Parse(const std::string& text, KindSpec* spec, std::string* error);
    // "SimDevice/Counter#1"
    std::string Text() const;
};
