#pragma once

// The broker's own socket calls, beside the shared ones of QORSocketCalls.h:
// those whose form differs between Linux and Windows
// (QORBrokerSocketCallsLinux.cpp, QORBrokerSocketCallsWindows.cpp) and those
// written alike for both (QORBrokerSocketCalls.cpp). Errors are errno values,
// as there.

// Whether a non-blocking connect that failed with this error is on its way
// (Linux: EINPROGRESS; Windows says "would block").
bool QORIsConnectUnderWay(int error);
// The outcome of a non-blocking connect that poll reported (SO_ERROR): 0 once
// connected, ECONNREFUSED when nothing listens, another errno value else.
int QORConnectOutcome(int fd);
// Whether a connected socket's peer is the socket itself. A connect to a port
// where nothing listens may be given that same port as its own and meet
// itself (a simultaneous open): connected, with nobody at the other end.
bool QORIsConnectedToItself(int fd);
// A second descriptor of the same connection, or -1.
int QORDuplicateSocket(int fd);
// The most descriptors this process may hold at once, or a large number.
int QORDescriptorLimit();
