#pragma once

#include <string>

namespace qorvrbench {

// An unpaced stream's records counted over a span of time that starts at the
// first record, once the stream is up (the first record only starts it), with
// the counting thread's CPU across the span.
class RecordSpan {
public:
    explicit RecordSpan(double seconds);

    // Counts a record that came at nowMicroseconds; false once the span is
    // over, when the stream is to stop.
    bool Count(long long nowMicroseconds);

    long long Records() const { return _counted; }
    double Seconds() const { return static_cast<double>(_last - _first) / 1e6; }
    // False with the reason when no record was measured.
    bool Rate(double* recordsPerSecond, double* cpuMicrosecondsPerRecord, std::string* error) const;

private:
    long long _spanMicroseconds;
    bool _started = false;
    long long _first = 0;
    long long _last = 0;
    long long _counted = 0;
    double _cpuAtFirst = 0.0;
    double _cpuAtLast = 0.0;
};

} // namespace qorvrbench
