#pragma once

#include "QORExport.h"

// The pace of a threaded daemon's stream: records no faster than a maximum
// frequency, on an absolute schedule. Record k of a stream (the first being
// record 0) is due ceil(k * 1000 / f) milliseconds after the stream began, and
// the daemon sleeps until that time before it sends the record. Because the
// sleep aims at a due time rather than at "the rest of the period", the time
// SendEvent takes, the oversleeping of the system and the millisecond grain of
// the clock do not add up: a late record shortens the next sleep, and the
// achieved rate over a stream is the maximum frequency itself, fractional
// periods (90 Hz: 11.11 ms) included.
//
// The same schedule in microseconds (BeginMicroseconds, NextDueMicroseconds)
// lets a fast stream keep to its period: at 1000 Hz, whole milliseconds
// truncated on both sides make the sleeps run long and then send a record
// at once to catch up. A stream keeps to one of the two units.
//
// A pure computation on times given by the caller (of the monotonic clock),
// so it can be checked without a clock.
class QORVR_EXPORT QORVRPacing {
public:
    // A frequency of 0 or below (or not a number) means no pacing.
    explicit QORVRPacing(float maxFrequency);

    // 1 when the records are paced, 0 when they go back to back.
    int IsPaced() const { return _paced; }
    // The period in whole milliseconds (1000 / f truncated: 20 at 50 Hz, 333
    // at 3 Hz); 0 when unpaced. The schedule itself keeps the fraction.
    int GetPeriod() const { return _periodMs; }

    // The stream begins at nowMs: its first record is being sent.
    void Begin(long long nowMs);
    // Called at nowMs, when the previous record has gone: the milliseconds to
    // sleep before the next record, 0 when it is due already (or unpaced).
    // Moves the schedule on by one record.
    long long NextSleep(long long nowMs);

    // The stream begins at nowUs (microseconds): its first record is being sent.
    void BeginMicroseconds(long long nowUs);
    // Called at nowUs, when the previous record has gone: when the next record
    // is due, nowUs when it is due already (or unpaced). Record k is due
    // ceil(k * 1e6 / f) microseconds after the stream began. Moves the
    // schedule on by one record.
    long long NextDueMicroseconds(long long nowUs);

    // A stream held up for more than this many periods (a host that stalled)
    // starts its schedule again at the record being sent, instead of sending
    // every missed record back to back.
    static constexpr int kCatchUpLimit = 100;

private:
    // The next record's due time, in the unit of Begin (unitsPerSecond of them
    // a second), the schedule moved on; restarted at now after a stall.
    long long NextDue(long long now, double unitsPerSecond);

    int _paced;
    int _periodMs;
    double _frequency;
    long long _start = 0; // in the unit the stream began with
    long long _record = 0;
};
