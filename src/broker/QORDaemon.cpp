// One declared daemon of the broker, with what its probes know.
#include "QORDaemon.h"

#include <cstring>

namespace {

char* CopyOf(const char* text)
{
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace

QORDaemon::QORDaemon(const char* name, const char* host, int port, const char* declarer)
    : _name(CopyOf(name)), _host(CopyOf(host)), _port(port), _declarer(CopyOf(declarer)), _next(nullptr)
{
}

QORDaemon::~QORDaemon()
{
    delete[] _name;
    delete[] _host;
    delete[] _declarer;
}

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
