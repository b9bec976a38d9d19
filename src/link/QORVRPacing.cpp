// The pace of a threaded daemon's stream: an absolute schedule under a maximum frequency.

#include "QORVRPacing.h"

#include <cmath>

QORVRPacing::QORVRPacing(float maxFrequency)
    : _paced(maxFrequency > 0.0f ? 1 : 0),
      _period(_paced ? static_cast<int>(1000.0f / maxFrequency) : 0),
      _frequency(_paced ? static_cast<double>(maxFrequency) : 0.0)
{
}

void QORVRPacing::Begin(long long now)
{
    _start = now;
    _record = 0;
}

long long QORVRPacing::DueTime(long long record) const
{
    // record * 1000 / f rather than record * period: exact for whole
    // frequencies (900 records at 90 Hz are due at 10000 ms, not 9999.99...).
    double offset = static_cast<double>(record) * 1000.0 / _frequency;
    return _start + static_cast<long long>(std::ceil(offset - 1e-9));
}

long long QORVRPacing::NextSleep(long long now)
{
    if (!_paced)
        return 0;
    ++_record;
    long long due = DueTime(_record);
    if (now - due > static_cast<long long>(kCatchUpLimit * 1000.0 / _frequency)) {
        Begin(now);
        return 0;
    }
    return due > now ? due - now : 0;
}
