#pragma once

// The socket library's start and stop, counted: every socket user calls
// Startup before its first socket and Cleanup after its last. Nothing needs
// starting on this platform, so Startup cannot fail (0).
int QORSocketLibraryStartup();
void QORSocketLibraryCleanup();

// The machine's host name, NUL-terminated and cut to size-1 bytes.
// 0 on success, -1 when there is no buffer or no name.
int QORGetHostName(char* buffer, int size);

// The port (host order) of a service in the services file, for a protocol
// such as "tcp" (null: any), or -1 when the entry is missing. Thread-safe.
int QORGetServicePort(const char* service, const char* protocol);
