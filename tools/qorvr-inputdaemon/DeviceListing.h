#pragma once

// The text of --list for one device: who it is and the kinds it would serve.

#include "InputKindMap.h"

#include <string>

class DeviceListing {
public:
    // "where" is the device's path or the recording's file.
    static std::string Describe(const std::string& where, const InputDescription& description);
};
