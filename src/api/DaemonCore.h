#pragma once

#include "qorvr/qorvr.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class QORSockets;

namespace qorvr::detail {

class DaemonDriver;

// Everything a qorvr::Daemon holds: its kinds, the queue of records on their
// way to the daemon's thread, and the classic threaded daemon that serves
// the hosts (DaemonDriver). Shared so that a kind handle can tell whether
// its daemon still exists.
class DaemonCore {
public:
    explicit DaemonCore(std::string name);
    ~DaemonCore();
    DaemonCore(const DaemonCore&) = delete;
    DaemonCore& operator=(const DaemonCore&) = delete;

    DaemonKind AddKind(const std::weak_ptr<DaemonCore>& self, std::string_view name, KindShape shape);
    void SetSample(std::function<void()> sample);
    Result<void> Start(const DaemonOptions& options);
    Result<void> Run(const DaemonOptions& options);
    void Stop();
    Result<void> Send(int kind, std::span<const int> ints, std::span<const bool> bools,
                      std::span<const double> doubles);

    const std::string& Name() const { return _name; }
    bool Running() const { return _running.load() != 0; }
    bool Streaming() const { return _streams.load() > 0; }
    std::uint64_t Dropped() const { return _dropped.load(); }
    int Port() const { return _port.load(); }

    // The driver's side, on the daemon's loop thread.
    void Enumerate(QORSockets& host);
    [[nodiscard]] int SendRecords(QORSockets& host);
    void StreamBegins();
    void StreamEnds();
    void Declared(bool accepted);
    void LoopBegins();
    void LoopOver();

private:
    struct KindEntry {
        std::string name;
        KindShape shape;
        Result<void> status;
        int reference = 0; // the host's, from the last enumeration
    };
    struct Record {
        int kind = 0;
        std::vector<int> ints;
        std::vector<int> bools; // one int each, as the wire carries them
        std::vector<double> doubles;
    };

    Result<void> CheckDeclaration(const DaemonOptions& options) const;
    // Waits for the loop's first declaration; true when the broker took it.
    [[nodiscard]] bool WaitForDeclaration();
    [[nodiscard]] bool PopRecord(Record& into);
    // The records queued, each with its answer: how many, -1 when a host
    // answered anything but "OK".
    [[nodiscard]] int WriteQueued(QORSockets& host);
    void WriteRecord(QORSockets& host, const Record& record) const;
    [[nodiscard]] bool WaitForRecord(std::chrono::milliseconds slice);
    void CallSample();

    std::string _name;
    std::vector<KindEntry> _kinds; // fixed while the daemon runs
    std::function<void()> _sample;
    std::mutex _lifecycle; // start and stop
    std::unique_ptr<DaemonDriver> _driver;
    std::atomic<int> _running{0};
    std::atomic<int> _stopping{0};
    std::atomic<int> _port{0};
    std::atomic<std::thread::id> _loopThread{};
    std::optional<Error> _kindError; // the first kind refused before start

    std::mutex _stateMutex; // the queue, the stream count, the declaration
    std::condition_variable _stateChanged;
    std::vector<Record> _ring;
    std::size_t _head = 0;
    std::size_t _queued = 0;
    std::uint64_t _droppedInStream = 0;
    // Answers read while no record was out: the daemon's hub answers records
    // ahead, so an "OK" read then belongs to the next record. The loop
    // thread's only.
    int _answersAhead = 0;
    std::optional<bool> _declared;
    bool _loopOver = false;
    std::atomic<int> _streams{0};
    std::atomic<std::uint64_t> _dropped{0};
};

} // namespace qorvr::detail
