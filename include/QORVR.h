#pragma once

// qorvr: the whole public interface in one header.

// Framework
#include "QORMutex.h"
#include "QORTimeValue.h"
#include "QORTrace.h"
#include "QORUtilities.h"

// Link: broker port and host names
#include "QORBrokerPort.h"
