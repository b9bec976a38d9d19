#pragma once

#include "QORExport.h"

// The socket library's start and stop, counted: every socket user calls
// Startup before its first socket and Cleanup after its last. Nothing needs
// starting on Linux, so Startup cannot fail there (0); on Windows it starts
// Winsock 2.2 and gives -1 when that fails.
QORVR_EXPORT int QORSocketLibraryStartup();
QORVR_EXPORT void QORSocketLibraryCleanup();

// The machine's host name, NUL-terminated and cut to size-1 bytes.
// 0 on success, -1 when there is no buffer or no name.
QORVR_EXPORT int QORGetHostName(char* buffer, int size);

// The port (host order) of a service in the services file, for a protocol
// such as "tcp" (null: any), or -1 when the entry is missing. Thread-safe.
QORVR_EXPORT int QORGetServicePort(const char* service, const char* protocol);

// ---- Host addresses ----
// Addresses travel as numeric text: dotted IPv4 ("127.0.0.1") or IPv6
// ("::1"). An IPv4 address seen through an IPv6 socket (::ffff:a.b.c.d) is
// given as IPv4, so every address has one text whatever socket saw it.
struct sockaddr;
constexpr int QORAddressTextSize = 46;
using QORAddressText = char[QORAddressTextSize];

// The text of a socket address of family AF_INET or AF_INET6. 0, or -1 for
// any other family (the text is then "").
QORVR_EXPORT int QORFormatAddress(const sockaddr* address, QORAddressText text);

// 1 for an address of 127.0.0.0/8 or ::1, else 0.
QORVR_EXPORT int QORIsLoopbackAddress(const char* address);

// The distinct addresses a host name resolves to for TCP, at most max of
// them: how many, 0 when it does not resolve. Costs one look-up of the
// system's resolver (bounded by its own time-outs); nothing is cached.
QORVR_EXPORT int QORGetHostAddresses(const char* name, QORAddressText* addresses, int max);
// The same for a name that is a numeric address, without any look-up: 1 and
// that address, or 0 for any other name.
QORVR_EXPORT int QORGetNumericHostAddresses(const char* name, QORAddressText* addresses, int max);

// Replaces the look-up behind QORGetHostAddresses; null restores the system's
// resolver. Tests and fuzzers use it to keep arbitrary names off the network.
using QORHostAddressLookup = int (*)(const char* name, QORAddressText* addresses, int max);
QORVR_EXPORT void QORSetHostAddressLookup(QORHostAddressLookup lookup);
