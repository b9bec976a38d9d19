#pragma once

// qorvr: the whole public interface in one header.

// Framework
#include "QORMutex.h"
#include "QORTimeValue.h"
#include "QORTrace.h"
#include "QORUtilities.h"

// Framework: sockets
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"
