#pragma once

#include "QORNetwork.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Whether a declared host names the peer that sent the declaration, and the
// addresses the broker then probes, worked out off the broker's loop: name
// look-ups may take the resolver's own time, and no other client may wait
// for them. A few worker threads take the checks from a bounded queue; the
// loop collects the results (Collect) when the wake-up descriptor is
// readable. Results of checks nobody waits for any more are simply dropped.
// A name server that never answers holds a worker for the resolver's own
// time-outs; the checks queued behind it are given up past their time.
class QORSenderCheck {
public:
    static constexpr int kWorkers = 4;
    // As many as the broker serves clients at once, so that a burst of
    // declarations within the client cap is checked, never refused.
    static constexpr size_t kMaxPending = 512;
    static constexpr int kMaxAddresses = 4;

    struct Result {
        unsigned long long id = 0;
        // False when the check waited in the queue past its time and was
        // never made.
        bool checked = false;
        bool namesSender = false;
        // The declared host's addresses, numeric, for the probes.
        std::vector<std::string> addresses;
    };

    // wakeFd: written (8 bytes, an eventfd) whenever a result is ready.
    // A check still queued maxWaitMs after it was submitted is not made:
    // nobody waits for its answer any more.
    QORSenderCheck(int wakeFd, int maxWaitMs);
    ~QORSenderCheck();
    QORSenderCheck(const QORSenderCheck&) = delete;
    QORSenderCheck& operator=(const QORSenderCheck&) = delete;

    // Queues a check; false when the queue is full (the caller refuses the
    // declaration rather than wait).
    [[nodiscard]] bool Submit(unsigned long long id, const char* host, const char* senderAddress);
    // The finished checks since the last call.
    std::vector<Result> Collect();

    // The check itself (also what the workers run): whether host names the
    // sender, as the broker's rule has it, with the host's addresses.
    static Result Check(const char* host, const char* senderAddress);

private:
    struct Job {
        unsigned long long id;
        std::string host;
        std::string sender;
        long long submittedMs;
    };

    void Work();
    void StartWorkers();

    int _wakeFd;
    int _maxWaitMs;
    std::mutex _mutex;
    std::condition_variable _jobReady;
    std::deque<Job> _jobs;
    std::vector<Result> _results;
    bool _quitting = false;
    std::vector<std::thread> _workers;
};
