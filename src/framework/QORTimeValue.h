#pragma once

// A time stamp: whole seconds and a finer sub-second count of the clock of
// QORGetCurrentTime. Only the order of stamps matters; the sub-second count may
// run past the clock's own range (stamps are made unique by adding 1 to it).
struct QORTimeValue {
    int seconds;
    int subSeconds;
};

inline bool operator==(const QORTimeValue& a, const QORTimeValue& b)
{
    return a.seconds == b.seconds && a.subSeconds == b.subSeconds;
}

inline bool operator!=(const QORTimeValue& a, const QORTimeValue& b) { return !(a == b); }

inline bool operator<(const QORTimeValue& a, const QORTimeValue& b)
{
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.subSeconds < b.subSeconds);
}

inline bool operator>(const QORTimeValue& a, const QORTimeValue& b) { return b < a; }
inline bool operator<=(const QORTimeValue& a, const QORTimeValue& b) { return !(b < a); }
inline bool operator>=(const QORTimeValue& a, const QORTimeValue& b) { return !(a < b); }
