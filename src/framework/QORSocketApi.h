#pragma once

// The platform's socket headers, for the library's own files: Winsock 2 on
// Windows, the POSIX headers elsewhere. The calls named alike in both
// (getaddrinfo, inet_ntop, inet_pton, ntohl, the POLL* flags, ...) are used through this one
// include; what differs lives in the platform files of each seam.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h (through winsock2.h) makes GetMessage a macro for GetMessageA:
// the library's own GetMessage methods keep their name where this is included.
#undef GetMessage
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif
