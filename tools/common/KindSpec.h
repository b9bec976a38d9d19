#pragma once

#include <string>

// A kind named on the command line: DEVICE/KIND[#NUMBER]. The device name
// ends at the first '/'; a '#' followed by digits only, at the end, gives the
// number (1 when absent), any other '#' belongs to the kind's name.
struct KindSpec {
    std::string device;
    std::string kind;
    int number = 1;

    // False, with a message in error, when the text is no such name.
    static bool Parse(const std::string& text, KindSpec* spec, std::string* error);
    // "SimDevice/Counter#1"
    std::string Text() const;
};
