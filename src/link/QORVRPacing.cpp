// The pace of a threaded daemon's stream: an absolute schedule under a maximum frequency.

#include "QORVRPacing.h"

#include <algorithm>
#include <cmath>

QORVRPacing::QORVRPacing(float maxFrequency)
    : _paced(maxFrequency > 0.0f ? 1 : 0),
      _periodMs(_paced ? static_cast<int>(1000.0f / maxFrequency) : 0),
      _frequency(_paced ? static_cast<double>(maxFrequency) : 0.0)
{
}

void QORVRPacing::Begin(long long nowMs)
{
    _start = nowMs;
    _record = 0;
}

void QORVRPacing::BeginMicroseconds(long long nowUs)
{
    Begin(nowUs);
}

long long QORVRPacing::NextDue(long long now, double unitsPerSecond)
{
    ++_record;
    // record * units / f rather than record * period: exact for whole
    // frequencies (900 records at 90 Hz are due at 10000 ms, not 9999.99...).
    double offset = static_cast<double>(_record) * unitsPerSecond / _frequency;
    long long due = _start + static_cast<long long>(std::ceil(offset - 1e-9));
    if (now - due > static_cast<long long>(kCatchUpLimit * unitsPerSecond / _frequency)) {
        Begin(now);
        return now;
    }
    return due;
}

long long QORVRPacing::NextSleep(long long nowMs)
{
    if (!_paced)
        return 0;
    long long dueMs = NextDue(nowMs, 1e3);
    return dueMs > nowMs ? dueMs - nowMs : 0;
}

long long QORVRPacing::NextDueMicroseconds(long long nowUs)
{
    if (!_paced)
        return nowUs;
    return std::max(nowUs, NextDue(nowUs, 1e6));
}
