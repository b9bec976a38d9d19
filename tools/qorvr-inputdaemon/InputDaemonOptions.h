#pragma once

// The command line of qorvr-inputdaemon.

#include "QorvrProgramOptions.h"

#include <cstdio>
#include <string>

struct InputDaemonOptions {
    enum class Source { kNone, kDevice, kMatch, kReplay };

    Source source = Source::kNone;
    // The device's path, the text to match or the recording's file.
    std::string target;
    bool list = false;
    double speed = 1.0;
    bool loop = false;
    // Empty: the device's own name.
    std::string name;
    std::string host;
    qorvrprogram::BrokerAddress broker;
    std::string advertise; // empty: the library's default
    float rate = 0.0f;
    int port = -1;
    std::string tokenFile; // "": QORVRTokenFile, if set

    // 0 when parsed, 1 when help or the version was shown, 2 on a bad
    // argument (reported).
    static int Parse(int argc, char** argv, InputDaemonOptions* options);
    static void PrintHelp(FILE* out);

    static constexpr int kLongestName = 63;  // what the broker and the host take whole
    static constexpr int kLongestHost = 127; // the daemon's broker host buffer
};
