#pragma once

#include "QORExport.h"

// One declared daemon as the broker lists it: name, host and port, with a
// link to the next record of its QORDaemonList, and the address of the peer
// that declared it (only that address may undeclare it). Owns copies of the
// texts.
class QORVR_EXPORT QORDaemon {
public:
    // Copies name, host and declarer (null is taken as ""); next starts null.
    QORDaemon(const char* name, const char* host, int port, const char* declarer = nullptr);
    ~QORDaemon();
    QORDaemon(const QORDaemon&) = delete;
    QORDaemon& operator=(const QORDaemon&) = delete;

    const char* GetName() const { return _name; }
    const char* GetHost() const { return _host; }
    int GetPort() const { return _port; }
    const char* GetDeclarer() const { return _declarer; }
    QORDaemon* GetNext() const { return _next; }
    void SetNext(QORDaemon* next) { _next = next; }

private:
    char* _name;
    char* _host;
    int _port;
    char* _declarer;
    QORDaemon* _next;
};
