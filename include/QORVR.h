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

// Framework: sockets
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"

// Framework: collections
#include "QORCollecRoot.h"
#include "QORRawCollPV.h"
#include "QORRawCollint.h"

// Pool: data pool, multi-thread pool, thread pools, client iterator
#include "QORDataPool.h"
#include "QORMTDataPool.h"
#include "QORThreadDataPool.h"
#include "QORVRClientIterator.h"
