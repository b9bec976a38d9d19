#pragma once

// One declared daemon as the broker lists it: name, host and port, with a
// link to the next record of its QORDaemonList. Owns copies of both texts.
class QORDaemon {
public:
    // Copies name and host (null is taken as ""); next starts null.
    QORDaemon(const char* name, const char* host, int port);
    ~QORDaemon();
    QORDaemon(const QORDaemon&) = delete;
    QORDaemon& operator=(const QORDaemon&) = delete;

    const char* GetName() const { return _name; }
    const char* GetHost() const { return _host; }
    int GetPort() const { return _port; }
    QORDaemon* GetNext() const { return _next; }
    void SetNext(QORDaemon* next) { _next = next; }

private:
    char* _name;
    char* _host;
    int _port;
    QORDaemon* _next;
};
