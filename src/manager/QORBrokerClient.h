#pragma once

#include "QORResourceLock.h"
#include "QORUnicodeString.h"

#include <atomic>
#include <memory>
#include <mutex>

class QORSockets;

// Called once per daemon the broker lists; the texts are valid during the call only.
using QORDaemonFoundCallback = void (*)(void* owner, char* name, char* host, int port);

// The host's side of the broker: asks it for the running daemons and hands
// each one to the owner. The broker port is resolved once, at construction.
class QORBrokerClient {
public:
    QORBrokerClient();
    ~QORBrokerClient();
    QORBrokerClient(const QORBrokerClient&) = delete;
    QORBrokerClient& operator=(const QORBrokerClient&) = delete;

    // One enumeration: calls the callback per daemon, newest declaration
    // first. 1 when the list was read to its end; 0 when there is no broker,
    // it cannot be reached, answers something else, or the list breaks off
    // (the calls already made stand).
    int Enumerate(void* owner, QORDaemonFoundCallback callback);
    // The same with the causes told apart and a cap: ListComplete, NoBroker
    // (no port, or not reached), ListBroken (a wrong answer, or the list
    // broke off), or ListTooLong (more than maxDaemons entries: the list is
    // read no further). The calls already made stand.
    enum ListResult { ListComplete = 1, NoBroker = 0, ListBroken = -1, ListTooLong = -2 };
    int EnumerateBounded(void* owner, QORDaemonFoundCallback callback, int maxDaemons);
    // From another thread: ends an enumeration under way at once (its
    // socket shut down) and every later one before it connects, until
    // ResetCancel. Enumerations of several threads take turns.
    void CancelEnumeration();
    void ResetCancel();

    // Why the last enumeration could not connect to the broker, as the
    // system words it ("Connection refused"); "" when it connected or the
    // cause is unknown.
    const char* GetConnectFailText() const;

    QORUnicodeString GetBrokerHost();
    // -1 when no broker port was resolved.
    int GetBrokerPort();

private:
    // The broker's answer to the enumeration request, on a connected socket.
    [[nodiscard]] int ReadDaemonReply(void* owner, QORDaemonFoundCallback callback, int maxDaemons);
    [[nodiscard]] int ReadDaemonList(void* owner, QORDaemonFoundCallback callback, int maxDaemons = -1);

    std::unique_ptr<QORSockets> _socket;
    int _port = -1;
    char _host[64];
    QORResourceLock _lock;
    std::mutex _enumerationMutex;
    // Guards the descriptor a canceller shuts down.
    std::mutex _cancelMutex;
    bool _cancelled = false;
    int _activeFd = -1;
    std::atomic<int> _connectErrno{0};
};
