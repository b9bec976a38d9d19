#pragma once

// Peers that the fault tests kill or stop as whole processes: this test
// program run again as a child, in a role named by the environment variable
// QORVR_FAULT_ROLE (read before the tests' main, so the child never starts
// the test framework). Every role reads the broker's port from
// QORDeviceBroker and runs until it is killed.
//
//   host          the application: follows the Counter of the device named
//                 by QORVR_FAULT_DEVICE and writes "host streaming" on its
//                 standard output once five Counter events have reached it.
//   half-record   a daemon named by QORVR_FAULT_DEVICE with one kind, "Pair"
//                 (two integers). Each stream gets one whole record {1, 2},
//                 then only the reference and the first integer of the next
//                 one; the daemon writes "half record sent N" (N counting
//                 the streams) and freezes itself
//                 (ChildProcess::FreezeOwnProcess). Once thawed it waits
//                 for the host to close and serves the next one.

#include "ChildProcess.h"

#include <string>

namespace faulttest {

// Starts this program in the role; false when it could not be started.
bool StartRole(qorvrtest::ChildProcess& child, const std::string& role, const std::string& device,
               int brokerPort, const qorvrtest::ChildProcess::Environment& more = {});

} // namespace faulttest
