// The broker's probes of listed daemons, all in flight at once.
#include "QORDaemonProbes.h"

#include "QORBrokerSocketCalls.h"
#include "QORDaemon.h"
#include "QORSocketCalls.h"

#include <cerrno>
#include <cstring>

namespace {

// The token "PING" as the wire carries it.
const unsigned char kPing[] = {'S', 0, 0, 0, 4, 'P', 'I', 'N', 'G'};

// A non-blocking connect to a numeric address: the descriptor (connected or
// connecting), or -1 (*error says why, an errno value).
int ConnectTo(const std::string& address, int port, int* error)
{
    sockaddr_storage target{};
    socklen_t length = 0;
    auto* four = reinterpret_cast<sockaddr_in*>(&target);
    auto* six = reinterpret_cast<sockaddr_in6*>(&target);
    if (::inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *four;
    } else if (::inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *six;
    } else {
        *error = EINVAL;
        return -1;
    }
    int fd = QOROpenSocket(target.ss_family, SOCK_STREAM, 0, true);
    if (fd < 0) {
        *error = QORSocketError();
        return -1;
    }
    // A connect still under way also returns non-zero and leaves its code in *error, so *error
    // means something only when -1 is returned.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0 &&
        !QORIsConnectUnderWay(*error = QORSocketError())) {
        QORCloseSocket(fd);
        return -1;
    }
    return fd;
}

// These errors speak of exhausted resources here, not of the daemon; Start then returns false, so
// no failed probe is charged to it.
bool IsShortOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

// Clears the flags through raw pointers, so the daemons must still exist at this point.
QORDaemonProbes::~QORDaemonProbes()
{
    for (Probe& probe : _probes) {
        probe.daemon->SetBeingProbed(false);
        QORCloseSocket(probe.fd);
    }
}

bool QORDaemonProbes::ConnectNext(Probe* probe)
{
    const std::vector<std::string>& addresses = probe->daemon->GetProbeAddresses();
    while (probe->nextAddress < addresses.size()) {
        // The index moves on before the outcome is known, so a later call resumes with the
        // following address: if address 0 is refused during Handle, address 1 is tried next.
        probe->fd = ConnectTo(addresses[probe->nextAddress++], probe->daemon->GetPort(), &probe->lastError);
        if (probe->fd >= 0)
            return true;
        NoteFailure(probe, probe->lastError);
    }
    probe->fd = -1;
    return false;
}

bool QORDaemonProbes::Start(QORDaemon* daemon, long long nowMs, std::vector<Finished>* finished)
{
    if (!daemon || daemon->IsBeingProbed())
        return true;
    // The deadline is set once for all addresses: started at 1000 with a time-out of 500, the
    // probe ends at 1500 even if its second address was only just tried.
    Probe probe{daemon, -1, 0, nowMs + _timeoutMs, true, 0};
    if (!ConnectNext(&probe)) {
        if (IsShortOfDescriptors(probe.lastError))
            return false;
        // allRefused starts true, so a daemon without addresses would pass for refused; the
        // emptiness test reports a plain failure instead.
        finished->push_back({daemon, false, probe.allRefused && !daemon->GetProbeAddresses().empty()});
        return true;
    }
    daemon->SetBeingProbed(true);
    _probes.push_back(probe);
    return true;
}

// Must run before the record is deleted, since the probe keeps a raw pointer to it. Nothing is
// reported as finished.
void QORDaemonProbes::Cancel(QORDaemon* daemon)
{
    for (size_t i = 0; i < _probes.size(); ++i) {
        if (_probes[i].daemon != daemon)
            continue;
        QORCloseSocket(_probes[i].fd);
        daemon->SetBeingProbed(false);
        _probes.erase(_probes.begin() + static_cast<long>(i));
        return;
    }
}

void QORDaemonProbes::AddPollEntries(std::vector<QORPollEntry>* entries) const
{
    // A pending connect turns writable when it succeeds. Entry i belongs to probe i, so no probe
    // may be started or cancelled between this call and Handle.
    for (const Probe& probe : _probes)
        entries->push_back({probe.fd, POLLOUT, 0});
}

void QORDaemonProbes::NoteFailure(Probe* probe, int error)
{
    if (error != ECONNREFUSED)
        probe->allRefused = false;
}

// The result is copied out before the erase, which invalidates the probe reference and shifts
// later probes down by one.
void QORDaemonProbes::End(size_t index, bool answered, std::vector<Finished>* finished)
{
    Probe& probe = _probes[index];
    if (probe.fd >= 0)
        QORCloseSocket(probe.fd);
    probe.daemon->SetBeingProbed(false);
    finished->push_back({probe.daemon, answered, !answered && probe.allRefused});
    _probes.erase(_probes.begin() + static_cast<long>(index));
}

void QORDaemonProbes::Handle(const QORPollEntry* entries, long long, std::vector<Finished>* finished)
{
    // Backwards, so that ending a probe leaves the entries of the others in place.
    for (size_t i = _probes.size(); i-- > 0;) {
        if (!entries[i].revents)
            continue;
        Probe& probe = _probes[i];
        int error = QORConnectOutcome(probe.fd);
        // Meeting itself means that nobody listens at the port, so it counts as a refusal.
        if (error == 0 && QORIsConnectedToItself(probe.fd))
            error = ECONNREFUSED;
        if (error == 0) {
            // Connected: the daemon is there. "PING" fits any send buffer.
            [[maybe_unused]] long sent = QORSend(probe.fd, kPing, sizeof kPing);
            End(i, true, finished);
            continue;
        }
        QORCloseSocket(probe.fd);
        probe.fd = -1;
        NoteFailure(&probe, error);
        // The next attempt reuses this slot, which keeps the other entries matched; its new
        // descriptor is polled in the next turn.
        if (!ConnectNext(&probe))
            End(i, false, finished);
    }
}

void QORDaemonProbes::Expire(long long nowMs, std::vector<Finished>* finished)
{
    for (size_t i = _probes.size(); i-- > 0;) {
        if (nowMs < _probes[i].deadlineMs)
            continue;
        // Silence does not prove that nothing listens, so even if earlier addresses refused, the
        // daemon is not reported as refused and a listed one stays listed until its lease runs
        // out.
        _probes[i].allRefused = false;
        End(i, false, finished);
    }
}

long long QORDaemonProbes::NextDeadlineMs() const
{
    // -1 doubles as "none yet": deadlines 1500 and 1200 take it from -1 to 1500, then 1200.
    long long nextMs = -1;
    for (const Probe& probe : _probes)
        if (nextMs < 0 || probe.deadlineMs < nextMs)
            nextMs = probe.deadlineMs;
    return nextMs;
}
