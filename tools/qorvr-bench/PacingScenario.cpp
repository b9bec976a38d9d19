#include "BenchScenarios.h"

namespace qorvrbench {

void RunPacingScenario(const BenchSettings& settings, BenchNode& node)
{
    node.SetNumber("seconds", settings.pacingSeconds, "seconds per rate", 2);
    static const int rates[] = {90, 1000};
    for (int rate : rates) {
        BenchNode& column = node.Child("hz_" + std::to_string(rate), std::to_string(rate) + " Hz");
        column.SetNumber("target_hz", rate, "target Hz");
        SetPending(column, "records", "records");
        SetPending(column, "achieved_hz", "achieved Hz");
        SetPending(column, "error_percent", "error %");
        SetPending(column, "jitter_p99_us", "interval jitter p99 us");
    }
    SetStatus(node, kStatusNotAvailable, "needs the broker and the daemon programs, not built yet");
}

} // namespace qorvrbench
