#pragma once

#include "QORTrace.h"

// The "VRDaemon" trace channel shared by the networking, daemon and broker
// classes: one channel object for the whole library, made at first use.
QORTrace& QORVRDaemonTrace();
