#pragma once

// The command line of qorvr-web.

#include "QorvrProgramOptions.h"

#include <string>

struct WebOptions {
    // Outside the broker's default port and the daemons' range above it.
    static constexpr int kDefaultWebPort = 7680;

    std::string address = "127.0.0.1";
    int webPort = kDefaultWebPort; // 0: any free port
    int brokerPort = -1;           // -1: the usual rule
    qorvrprogram::BrokerAddress broker; // empty host: QORVRBroker, else this machine
    std::string pageFolder;        // empty: beside the program

    // 0 when parsed, 1 when help was shown, 2 on a bad argument (reported).
    int Parse(int argc, char** argv);
};

// "ADDR:PORT", "[IPv6]:PORT" or ":PORT" (the default address); false with a
// message when it is not one. The address is checked when listening.
bool ParseListenOption(const std::string& text, std::string* address, int* port, std::string* error);

void PrintWebHelp();
