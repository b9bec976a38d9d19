#pragma once

#include "QORTrace.h"

// The "VRDaemon" trace channel shared by the networking and daemon classes:
// one channel object for the whole library, made at first use.
QORTrace& QORVRDaemonTrace();

// The "VRBroker" trace channel: the broker's own lines, so that a program
// that runs a broker and daemons together tells them apart.
QORTrace& QORVRBrokerTrace();
