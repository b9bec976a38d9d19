#pragma once

// The broker's own socket calls that differ between Linux and Windows, beside
// the shared ones of QORSocketCalls.h (QORBrokerSocketCallsLinux.cpp,
// QORBrokerSocketCallsWindows.cpp). Errors are errno values, as there.

// Whether a non-blocking connect that failed with this error is on its way
// (Linux: EINPROGRESS; Windows says "would block").
bool QORIsConnectUnderWay(int error);
// The outcome of a non-blocking connect that poll reported (SO_ERROR): 0 once
// connected, ECONNREFUSED when nothing listens, another errno value else.
int QORConnectOutcome(int fd);
// A second descriptor of the same connection, or -1.
int QORDuplicateSocket(int fd);
// The most descriptors this process may hold at once, or a large number.
int QORDescriptorLimit();
