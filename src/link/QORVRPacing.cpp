// The pace of a threaded daemon's stream: an absolute schedule under a maximum frequency.

#include "QORVRPacing.h"

#include <cmath>

QORVRPacing::QORVRPacing(float maxFrequency)
    : _paced(maxFrequency > 0.0f ? 1 : 0),
      _periodMs(_paced ? static_cast<int>(1000.0f / maxFrequency) : 0),
      _frequency(_paced ? static_cast<double>(maxFrequency) : 0.0)
{
}

void QORVRPacing::Begin(long long nowMs)
{
    _startMs = nowMs;
    _record = 0;
}

long long QORVRPacing::DueTimeMs(long long record) const
{
    // record * 1000 / f rather than record * period: exact for whole
    // frequencies (900 records at 90 Hz are due at 10000 ms, not 9999.99...).
    double offset = static_cast<double>(record) * 1000.0 / _frequency;
    return _startMs + static_cast<long long>(std::ceil(offset - 1e-9));
}

long long QORVRPacing::NextSleep(long long nowMs)
{
    if (!_paced)
        return 0;
    ++_record;
    long long dueMs = DueTimeMs(_record);
    if (nowMs - dueMs > static_cast<long long>(kCatchUpLimit * 1000.0 / _frequency)) {
        Begin(nowMs);
        return 0;
    }
    return dueMs > nowMs ? dueMs - nowMs : 0;
}
