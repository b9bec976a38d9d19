#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QORDaemonConnection;

namespace qorvrbench {

struct RecordShape;

// How long the bench waits for a program or a daemon to start, or to stop
// once asked: generous, for loaded machines and sanitizer builds.
inline constexpr int kBenchStartMilliseconds = 30000;

// The broker of the run: a qorvr-broker child on a free port, started at the
// first need and stopped by StopRunBroker (or at exit). The bench process
// itself and every program it starts later find it through the environment
// variable QORDeviceBroker. The port, or -1 with the reason in error.
int RunBrokerPort(std::string* error);
void StopRunBroker();

// Asks the broker until it lists the daemon of that name (the broker probes
// each daemon first); false when it did not within the time.
bool WaitForListedDaemon(const std::string& name, int milliseconds, std::string* host, int* port);

// One record as the host's daemon connection hands it over.
struct LinkRecord {
    long long arrivalMicroseconds; // the monotonic clock when it was handed over
    const int* integers;
    int integerCount;
    const double* doubles;
    int doubleCount;
};

// The host's first step of the road: a daemon connection (QORDaemonConnection)
// to one daemon, its kinds learnt, then a stream of which every record goes to
// a function of the caller, on the connection's thread.
class BenchLink {
public:
    // Called per record on the connection's thread; false ends the stream.
    using RecordFunction = std::function<bool(const LinkRecord&)>;

    BenchLink(int port, const std::string& host);
    ~BenchLink();
    BenchLink(const BenchLink&) = delete;
    BenchLink& operator=(const BenchLink&) = delete;

    bool Enumerate(std::string* error);
    // Starts the stream; it runs until the function says no or the daemon
    // is lost.
    void Start(RecordFunction onRecord);
    // Waits at most that long for the stream to end by itself, then ends it.
    // False, with the reason, when the daemon was lost or the time ran out.
    bool WaitForEnd(int milliseconds, std::string* error);
    // Ends the stream now; false when the daemon had been lost.
    bool Stop(std::string* error);
    // Start, then WaitForEnd.
    bool Stream(RecordFunction onRecord, int milliseconds, std::string* error);

private:
    static int OnKind(void* owner, const char* kindName);
    static void OnValue(void* owner, int number, int* integers, int nbIntegers, int* booleans, int nbBooleans,
                        double* doubles, int nbDoubles);
    void Finish(bool lost);

    std::unique_ptr<QORDaemonConnection> _connection;
    int _nextNumber = 0;
    int _lostNumber = -1;
    RecordFunction _onRecord;
    std::atomic<bool> _finished{false};
    bool _lost = false; // guarded by _mutex
    std::mutex _mutex;
    std::condition_variable _done;
};

// The whole first step for one stream: the run's broker, a BenchDaemon of the
// shape at that rate (0: back to back) on a thread of the bench, and a
// BenchLink to it that hands every record to onRecord until it says no. The
// daemon is stopped before it returns. False, with the reason, on failure.
bool StreamFromBenchDaemon(const RecordShape& shape, float rate, BenchLink::RecordFunction onRecord,
                           int milliseconds, std::string* error);

} // namespace qorvrbench
