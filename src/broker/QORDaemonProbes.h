#pragma once

#include <poll.h>

#include <cstddef>

#include <vector>

class QORDaemon;

// The broker's probes in flight: each connects to a listed daemon without
// blocking (its addresses in turn, all within one short time-out), writes
// "PING" and closes, reading nothing. Many run at once, driven by the
// broker's loop through poll.
class QORDaemonProbes {
public:
    struct Finished {
        QORDaemon* daemon;
        bool answered;
        // Every address refused the connection: nothing listens there.
        bool refused;
    };

    explicit QORDaemonProbes(int timeoutMs) : _timeoutMs(timeoutMs) {}
    ~QORDaemonProbes();
    QORDaemonProbes(const QORDaemonProbes&) = delete;
    QORDaemonProbes& operator=(const QORDaemonProbes&) = delete;

    // Starts a probe of the daemon. False when no socket could be made (the
    // broker's shortage, not the daemon's fault: nothing is finished then).
    // A probe that fails at once is reported as finished.
    [[nodiscard]] bool Start(QORDaemon* daemon, long long nowMs, std::vector<Finished>* finished);
    // Forgets the daemon's probe, if any (the record is going).
    void Cancel(QORDaemon* daemon);
    size_t Count() const { return _probes.size(); }

    // Appends one entry per probe, in order; Handle takes them back after poll.
    void AddPollEntries(std::vector<pollfd>* entries) const;
    void Handle(const pollfd* entries, long long nowMs, std::vector<Finished>* finished);
    // Ends the probes whose time ran out, as failed.
    void Expire(long long nowMs, std::vector<Finished>* finished);
    // The earliest deadline of a probe, or -1 without any.
    long long NextDeadlineMs() const;

private:
    struct Probe {
        QORDaemon* daemon;
        int fd;
        size_t nextAddress;
        long long deadlineMs;
        bool allRefused;
    };

    // Connects to the probe's next address that takes a connect; false when
    // none is left.
    [[nodiscard]] bool ConnectNext(Probe* probe);
    void End(size_t index, bool answered, std::vector<Finished>* finished);
    static void NoteFailure(Probe* probe, int error);

    int _timeoutMs;
    std::vector<Probe> _probes;
};
