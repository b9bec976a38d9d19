#pragma once

#include "BenchReport.h"

#include <string>
#include <vector>

namespace qorvrbench {

// How long each scenario measures; --quick shortens them all.
struct BenchSettings {
    bool quick = false;
    double throughputSeconds = 1.0; // per record size, road and round
    int throughputRounds = 5;
    int latencyRateHz = 1000;
    double latencySeconds = 10.0; // per road, over its rounds
    int latencyRounds = 4;
    double pacingSeconds = 10.0; // per rate
    double fanoutSeconds = 5.0;
    int memoryRateHz = 1000;
    double memorySeconds = 60.0;
};

BenchSettings SettingsFor(bool quick);

// A scenario fills its node with figures and a "status":
inline constexpr const char* kStatusMeasured = "measured";
// some figures are null: the "reason" says why
inline constexpr const char* kStatusPartial = "partial";
// every figure is null: the "reason" says why
inline constexpr const char* kStatusNotAvailable = "not available yet";
// a measurement went wrong: the "reason" says how (the bench exits with 1)
inline constexpr const char* kStatusFailed = "failed";

struct BenchScenario {
    const char* name;    // for --scenario and the JSON key
    const char* title;   // the table's heading
    const char* summary; // for --help
    void (*run)(const BenchSettings& settings, BenchNode& node);
};

const std::vector<BenchScenario>& BenchScenarios();
const BenchScenario* FindScenario(const std::string& name);

// The scenarios (one source file each).
void RunThroughputScenario(const BenchSettings& settings, BenchNode& node);
void RunLatencyScenario(const BenchSettings& settings, BenchNode& node);
void RunPacingScenario(const BenchSettings& settings, BenchNode& node);
void RunFanoutScenario(const BenchSettings& settings, BenchNode& node);
void RunMemoryScenario(const BenchSettings& settings, BenchNode& node);
void RunDelayedLinkScenario(const BenchSettings& settings, BenchNode& node);

// The soak of --soak (not a scenario: run alone, never by --quick or the
// tests).
void RunSoak(double minutes, BenchNode& node);

// Helpers shared by the scenarios.
void SetStatus(BenchNode& node, const char* status, const std::string& reason = {});
// A figure that is measured later: null, in place, so that the JSON always
// has the same keys.
void SetPending(BenchNode& node, const std::string& key, const std::string& label);
// Progress on standard error.
void Progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qorvrbench
