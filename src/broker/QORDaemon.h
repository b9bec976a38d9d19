#pragma once

#include "QORExport.h"

#include <string>
#include <vector>

// One declared daemon as the broker lists it: name, host and port, with a
// link to the next record of its QORDaemonList, and the address of the peer
// that declared it (only that address may undeclare it). Owns copies of the
// texts. It also holds what the broker's probes know of the daemon: whether
// it ever answered, and its failed probes in a row (the liveness lease).
class QORVR_EXPORT QORDaemon {
public:
    // Copies name, host and declarer (null is taken as ""); next starts null.
    QORDaemon(const char* name, const char* host, int port, const char* declarer = nullptr);
    ~QORDaemon();
    QORDaemon(const QORDaemon&) = delete;
    QORDaemon& operator=(const QORDaemon&) = delete;

    const char* GetName() const { return _name.c_str(); }
    const char* GetHost() const { return _host.c_str(); }
    int GetPort() const { return _port; }
    const char* GetDeclarer() const { return _declarer.c_str(); }
    QORDaemon* GetNext() const { return _next; }
    void SetNext(QORDaemon* next) { _next = next; }

    // The numeric addresses the probes try, in order (set once the
    // declaration is accepted).
    const std::vector<std::string>& GetProbeAddresses() const { return _probeAddresses; }
    void SetProbeAddresses(std::vector<std::string> addresses) { _probeAddresses = std::move(addresses); }

    // ---- the liveness lease (times in milliseconds of QORGetCurrentMilliseconds) ----
    // A probe reached the daemon: it is listed from now on, its failures forgotten.
    void ProbeAnswered(long long nowMs);
    // refused: nothing listens at its port (a time-out proves less).
    void ProbeFailed(long long nowMs, bool refused);
    // Listed: a probe has reached it since it was declared, and the last one
    // was not refused. A probe that timed out leaves it listed until the
    // lease runs out: a full queue at a live daemon must not hide it.
    bool IsListed() const { return _answered && !_lastRefused; }
    bool HasAnswered() const { return _answered; }
    bool HasBeenProbed() const { return _lastProbeEndMs != 0; }
    int GetFailuresInRow() const { return _failuresInRow; }
    long long GetLastProbeEndMs() const { return _lastProbeEndMs; }
    // True once it failed failures probes in a row over at least leaseMs.
    bool HasLostLease(int failures, long long leaseMs) const;
    bool IsBeingProbed() const { return _probing; }
    void SetBeingProbed(bool probing) { _probing = probing; }

private:
    std::string _name;
    std::string _host;
    int _port;
    std::string _declarer;
    QORDaemon* _next;
    std::vector<std::string> _probeAddresses;
    bool _answered = false;
    bool _probing = false;
    bool _lastRefused = false;
    int _failuresInRow = 0;
    long long _firstFailureMs = 0;
    long long _lastFailureMs = 0;
    long long _lastProbeEndMs = 0;
};
