#pragma once

#include "BenchReport.h"
#include "BenchScenarios.h"
#include "BenchStats.h"

#include <string>
#include <vector>

namespace qorvrbench {

// The delayed-link scenario's parts that every platform shares: the link's
// figures and the columns of the report, whose keys stay the same whatever
// ran (DelayedLinkScenario.cpp). The streams themselves need Linux network
// namespaces (DelayedLinkScenarioLinux.cpp); on Windows the scenario says
// why it cannot run (DelayedLinkScenarioWindows.cpp).

inline constexpr int kDelayMilliseconds = 5;
inline constexpr int kDelayJitterMilliseconds = 1;
inline constexpr int kRates[] = {90, 1000};

struct StreamFigures {
    std::string error;
    PacingFigures pacing;
    std::vector<double> oneWayMicroseconds;
};

// One column's rows, null without figures.
void SetColumn(BenchNode& column, const StreamFigures* figures);

// The platform's part, after every column was set pending: the streams on
// loopback and across the delayed link, or the reason they cannot run.
void RunAcrossDelayedLink(const BenchSettings& settings, BenchNode& node);

} // namespace qorvrbench
