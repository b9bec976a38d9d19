#pragma once

#include "QORTrace.h"

// The "API" trace channel of the modern API: what it reports that no result
// can carry (an exception out of a callback, records dropped).
QORTrace& QorvrApiTrace();
