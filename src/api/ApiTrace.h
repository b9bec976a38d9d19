#pragma once

#include "QORTrace.h"

// The "API" trace channel of the modern API: what it reports that no result
// can carry (an exception out of a callback, records dropped).
QORTrace& QorvrApiTrace();

// Reports, on that channel, the exception being handled (call it from a
// catch block) that left application code: "An exception left <where>: what".
void QorvrApiReportException(const char* where);
