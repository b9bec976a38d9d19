// What qorvr-replay serves, built from a recording: the devices with their
// kinds, and every record in the recorded order with its offset in time.
#pragma once

#include "XdfFile.h"

#include <string>
#include <vector>

struct ReplayKind {
    std::string name;
    int number = 1; // among the device's kinds of that name
    int integers = 0;
    int booleans = 0;
    int doubles = 0;
};

struct ReplayDevice {
    std::string name;
    std::vector<ReplayKind> kinds; // in the order the daemon lists them
};

struct ReplayRecord {
    size_t device = 0;
    size_t kind = 0;
    double offset = 0.0; // seconds after the first record of the recording
    std::vector<int> integers;
    std::vector<int> booleans;
    std::vector<double> doubles;
};

struct ReplayPlan {
    std::vector<ReplayDevice> devices;
    std::vector<ReplayRecord> records; // in recorded order (by time, then as read)
    std::vector<std::string> messages; // what was skipped and why, marker tables
};

// Streams written by qorvr-record keep their device, kind, number and counts;
// other programs' streams become a kind named by their type ("Data" when
// none) on a device named by their name, streams sharing a source_id sharing
// the device of the first; string streams carry the index of each marker in
// a table given in messages. Unusable streams are skipped with a message.
ReplayPlan PlanFromXdf(const xdf::File& file, const std::string& namePrefix);

// The JSON lines of qorvr-monitor watch --json. False, with the line number
// and reason in error, when a line is not such an event.
bool PlanFromJsonLines(const std::string& text, const std::string& namePrefix, ReplayPlan* plan, std::string* error);

// True when the text looks like JSON lines rather than XDF.
bool LooksLikeJsonLines(const std::string& text);
