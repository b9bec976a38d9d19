// An unpaced stream's records and CPU over a span that starts at its first record.

#include "RecordSpan.h"

#include "BenchStats.h"

namespace qorvrbench {

RecordSpan::RecordSpan(double seconds) : _spanMicroseconds(static_cast<long long>(seconds * 1e6))
{
}

bool RecordSpan::Count(long long nowMicroseconds)
{
    if (!_started) {
        _started = true;
        _first = nowMicroseconds;
        _cpuAtFirst = ThreadCpuMicroseconds();
        return true;
    }
    // The first record is left out because it only opens the span: records at 0, 10 and 20
    // microseconds give 2 counted over 20, so the rate is per interval.
    ++_counted;
    _last = nowMicroseconds;
    if (_last - _first < _spanMicroseconds)
        return true;
    _cpuAtLast = ThreadCpuMicroseconds();
    return false;
}

bool RecordSpan::Rate(double* recordsPerSecond, double* cpuMicrosecondsPerRecord, std::string* error) const
{
    // A stream that ended after its first record leaves both counts at zero; returning here keeps
    // the divisions below from dividing by zero.
    if (_counted <= 0 || _last <= _first) {
        *error = "no record was measured";
        return false;
    }
    *recordsPerSecond = static_cast<double>(_counted) / Seconds();
    *cpuMicrosecondsPerRecord = (_cpuAtLast - _cpuAtFirst) / static_cast<double>(_counted);
    return true;
}

} // namespace qorvrbench
