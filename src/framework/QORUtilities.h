#pragma once

#include "QORExport.h"
#include "QORTimeValue.h"

// The value of an environment variable, or null when it is not set.
QORVR_EXPORT char* QORGetEnv(const char* name);

// The monotonic clock: seconds and microseconds. It cannot be set back, and its
// stamps are comparable between processes of one machine.
QORVR_EXPORT void QORGetCurrentTime(QORTimeValue* now);

// The same clock in milliseconds, for pacing.
QORVR_EXPORT long long QORGetCurrentMilliseconds();

// Suspends the calling thread for at least the given number of milliseconds.
QORVR_EXPORT void QORSleep(int milliseconds);
