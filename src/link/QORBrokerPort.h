#pragma once

#include "QORExport.h"

// Where the broker is: the port every peer resolves the same way, and the host
// names each peer uses.

// Steers the resolution of the broker port and, once a broker of this process
// listens, holds its port. Starts at -2: ask the services file.
//   > 0   that port;
//   0     no broker (clients and daemons make no connection, a broker fails);
//   -1    clients and daemons find no broker, a broker takes any free port;
//   < -1  the services entry "QORDeviceBroker" for "tcp".
extern QORVR_EXPORT int QORVRBrokerPort;

// The port the programs use when neither the environment variable
// "QORDeviceBroker" nor the services entry gives one (see QORApplyDefaultBrokerPort).
constexpr int QORDefaultBrokerPort = 7700;

// The broker port, resolved in this order: the port given to
// QORSetBrokerPort, else the environment variable "QORDeviceBroker" (atoi of
// its value, used as it comes), else
// QORVRBrokerPort as above. forBroker selects the broker's reading of
// QORVRBrokerPort (-1 gives port 0, "any free port") instead of the
// client/daemon reading (-1 gives -1). When the services entry is needed and
// missing, traces "Error !!! You should check your services file" on
// "VRDaemon". Returns -1 when there is no port.
QORVR_EXPORT int QORResolveBrokerPort(int forBroker);

// The name of the environment variable that gives the broker port.
constexpr const char* QORBrokerPortVariable = "QORDeviceBroker";

// A port written as a whole decimal number from 1 to 65535 (digits only):
// the port, else -1. The programs check QORDeviceBroker with it and refuse a
// value that is no port; the library itself reads the variable as above.
QORVR_EXPORT int QORParsePortText(const char* text);

// For programs that refuse what the library would misread, at start-up:
// checks QORDeviceBroker (a port, when checkBrokerPort is not 0) and
// QORVRIOTimeout (a whole number of milliseconds, when set and not empty).
// 0 when both are usable; else -1 with "<VARIABLE>=<value> is not ..." in
// message (NUL-terminated, at most size-1 characters).
QORVR_EXPORT int QORCheckLinkEnvironment(int checkBrokerPort, char* message, int size);

// For a program's own choice of port (its --port option): from now on the
// broker port of this process is port, whatever QORDeviceBroker says. port
// > 0 is that port; 0 lets a broker of this process take any free port (and
// gives clients and daemons none), as QORVRBrokerPort = -1 does. Call it at
// start-up, before the library's threads run.
QORVR_EXPORT void QORSetBrokerPort(int port);

// What a connect or a bind uses of a resolved port: its low 16 bits.
QORVR_EXPORT int QORPortBits(int port);

// For programs: when neither "QORDeviceBroker" nor the services entry gives a
// port and QORVRBrokerPort still asks for the services entry, sets
// QORVRBrokerPort to QORDefaultBrokerPort, so that programs started without
// configuration find each other. Returns the value QORVRBrokerPort then holds.
QORVR_EXPORT int QORApplyDefaultBrokerPort();

// The host at which the host's broker client reaches the broker: always "localhost".
QORVR_EXPORT const char* QORBrokerClientHost();

// The broker a host reaches may be on another machine: "HOST[:PORT]", with an
// IPv6 address in brackets when a port follows ("[::1]:7700"); a bare text
// with more than one colon is an IPv6 address without a port. Writes the host
// (at most hostSize-1 characters, which must fit whole) and the port (1-65535,
// or -1 when none is given). Returns 0, or -1 when the text is no such address.
QORVR_EXPORT int QORSplitBrokerAddress(const char* text, char* host, int hostSize, int* port);

// Prints HOST:PORT, with an IPv6 address in brackets. Returns 0, or -1 when
// the arguments are unusable or the text does not fit.
QORVR_EXPORT int QORFormatHostPort(const char* host, int port, char* buffer, int size);

// Sets, for every broker client made afterwards in this process, the broker
// it reaches (host, and port or -1 to keep the usual port rule); a null or
// empty host gives back the environment's rule below. Returns 0, or -1 when
// the host is too long for a broker client (63 characters).
QORVR_EXPORT int QORSetBrokerClientAddress(const char* host, int port);

// The host a broker client reaches: the one set above, else the host of the
// environment variable "QORVRBroker" (HOST[:PORT]), else "localhost". A
// "QORVRBroker" that is no address is traced on "VRDaemon" and ignored.
QORVR_EXPORT int QORResolveBrokerClientHost(char* buffer, int size);

// The port a broker client reaches: the one set above, else the port of
// "QORVRBroker", else QORResolveBrokerPort(0).
QORVR_EXPORT int QORResolveBrokerClientPort();

// Fills an empty daemon broker host (the daemon's 128-byte member) with the
// machine's host name; leaves a non-empty one as it is. Returns 0, or -1 when
// the arguments are unusable.
QORVR_EXPORT int QORFillDaemonBrokerHost(char* brokerHost, int size);

// The host name a daemon declares for itself: the machine's host name (at
// most 63 characters, as the broker's buffers take it), or "localhost" when
// the daemon's broker host is exactly "localhost". Writes a NUL-terminated
// text of at most size-1 characters; returns 0, or -1 when the arguments are
// unusable.
QORVR_EXPORT int QORGetDaemonDeclaredHost(const char* brokerHost, char* buffer, int size);

// The host at which the stopper of a threaded broker reaches it: the
// machine's host name (at most 63 characters). Same results as above.
QORVR_EXPORT int QORGetBrokerStopperHost(char* buffer, int size);
