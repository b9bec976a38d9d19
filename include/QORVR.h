#pragma once

// qorvr: the whole public interface in one header.

// Framework
#include "QORMutex.h"
#include "QORTimeValue.h"
#include "QORTrace.h"
#include "QORUtilities.h"

// Framework: threads, locks, strings
#include "QORResourceLock.h"
#include "QORString.h"
#include "QORThreads.h"
#include "QORUnicodeString.h"
#include "QORWaitingPoint.h"

// Framework: collections
#include "QORCollecRoot.h"
#include "QORRawCollPV.h"
#include "QORRawCollint.h"
