#pragma once

#include "QORExport.h"

class QORSockets;

// A listening TCP socket. It takes IPv4 and IPv6 clients alike where the
// machine has IPv6 (one dual-stack socket), plain IPv4 otherwise.
class QORVR_EXPORT QORSocketConnector {
public:
    // Port 0 lets the system pick a free port (read it back with GetPort);
    // only the low 16 bits of port are used.
    QORSocketConnector(int port, int backlog = 10);
    ~QORSocketConnector();
    QORSocketConnector(const QORSocketConnector&) = delete;
    QORSocketConnector& operator=(const QORSocketConnector&) = delete;

    // Binds (SO_REUSEADDR) and listens: 0 when listening, -1 when the port
    // cannot be bound.
    int Declare(void* = nullptr);
    // The port actually bound; 0 while not listening.
    unsigned short GetPort() const { return _boundPort; }
    // Blocks until a client connects: 0 and a new socket owned by the caller,
    // or -1 (and null). To wake it, connect to it.
    int Accept(QORSockets** socket);
    int Close();
    int GetFileDescriptor() const { return _fd; }

private:
    unsigned short _port;
    int _backlog;
    int _fd = -1;
    unsigned short _boundPort = 0;
};
