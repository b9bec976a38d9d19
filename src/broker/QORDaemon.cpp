// One declared daemon of the broker, with what its probes know.
#include "QORDaemon.h"

namespace {

// A missing text is kept as the empty one.
const char* TextOrEmpty(const char* text)
{
    return text ? text : "";
}

} // namespace

QORDaemon::QORDaemon(const char* name, const char* host, int port, const char* declarer)
    : _name(TextOrEmpty(name)), _host(TextOrEmpty(host)), _port(port), _declarer(TextOrEmpty(declarer)),
      _next(nullptr)
{
}

QORDaemon::~QORDaemon() = default;

void QORDaemon::ProbeAnswered(long long nowMs)
{
    _answered = true;
    _lastRefused = false;
    _failuresInRow = 0;
    _lastProbeEndMs = nowMs;
}

void QORDaemon::ProbeFailed(long long nowMs, bool refused)
{
    _lastRefused = refused;
    if (_failuresInRow == 0)
        _firstFailureMs = nowMs;
    ++_failuresInRow;
    _lastFailureMs = nowMs;
    _lastProbeEndMs = nowMs;
}

bool QORDaemon::HasLostLease(int failures, long long leaseMs) const
{
    return _failuresInRow >= failures && _lastFailureMs - _firstFailureMs >= leaseMs;
}
