// The broker the bench runs and the daemons it finds listed there.

#include "BenchRoad.h"

#include "BenchDaemon.h"
#include "BenchHost.h"
#include "BenchProcess.h"
#include "BenchStats.h"
#include "QORBrokerClient.h"
#include "QORDaemonConnection.h"
#include "QORUtilities.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qorvrbench {

namespace {

// What the broker writes on standard error once it listens.
const char* const kBrokerStartLine = "Starting broker. Port number= ";

// Port and error together tell the state: a positive port means started, a non-empty error means
// the start failed, neither means not tried yet.
struct RunBroker {
    BenchProcess process;
    int port = -1;
    std::string error;
};

RunBroker& TheRunBroker()
{
    static RunBroker broker;
    return broker;
}

// What one pass over the broker's list looks for and what it found; port stays -1 until the name
// matches.
struct Listing {
    std::string wanted;
    std::string host;
    int port = -1;
};

void OnDaemonFound(void* owner, char* name, char* host, int port)
{
    auto* listing = static_cast<Listing*>(owner);
    // The first match wins; a later daemon of the same name does not overwrite it.
    if (listing->port < 0 && listing->wanted == name) {
        listing->host = host;
        listing->port = port;
    }
}

} // namespace

// Both outcomes are remembered: a started broker's port is returned again, and a failed start
// gives the same reason at once rather than another wait of up to 30 seconds.
int RunBrokerPort(std::string* error)
{
    RunBroker& broker = TheRunBroker();
    if (broker.port > 0)
        return broker.port;
    if (!broker.error.empty()) {
        *error = broker.error;
        return -1;
    }
    if (!broker.process.Start(BenchProcess::ProgramPath("qorvr-broker"), {"--port", "0"},
                              {{"QORVRTrace", "info"}}, &broker.error)) {
        *error = broker.error;
        return -1;
    }
    broker.port = broker.process.WaitForNumberAfter(kBrokerStartLine, kBenchStartMilliseconds);
    if (broker.port <= 0) {
        broker.error = "qorvr-broker did not report its port: " + broker.process.StderrTail();
        broker.process.Stop(2000);
        *error = broker.error;
        return -1;
    }
    // Before any thread of the bench reads the environment: the bench's host
    // side and its daemons resolve the broker port from it.
    BenchProcess::SetBenchVariable("QORDeviceBroker", std::to_string(broker.port));
    return broker.port;
}

// With the port back at -1 and no error kept, the next RunBrokerPort starts a new broker.
void StopRunBroker()
{
    RunBroker& broker = TheRunBroker();
    broker.process.Stop(5000);
    broker.port = -1;
}

// The time is checked after each question to the broker, so it is asked at least once even with 0
// milliseconds. Each round uses a fresh Listing.
bool WaitForListedDaemon(const std::string& name, int milliseconds, std::string* host, int* port)
{
    long long deadline = QORGetCurrentMilliseconds() + milliseconds;
    QORBrokerClient client;
    for (;;) {
        Listing listing;
        listing.wanted = name;
        client.Enumerate(&listing, OnDaemonFound);
        if (listing.port > 0) {
            *host = listing.host;
            *port = listing.port;
            return true;
        }
        if (QORGetCurrentMilliseconds() > deadline)
            return false;
        QORSleep(20);
    }
}

BenchLink::BenchLink(int port, const std::string& host)
{
    // The connection keeps this as the owner its callbacks get back, so the link must stay at one
    // address; copying is deleted.
    _connection = std::make_unique<QORDaemonConnection>(this, port, host.c_str(), &BenchLink::OnKind,
                                                        &BenchLink::OnValue);
}

BenchLink::~BenchLink()
{
    // Ended first by hand: as the first member declared it would otherwise be destroyed last,
    // after the mutex, the condition and the function its callbacks use.
    _connection.reset();
}

// Numbers the kinds from 0 as they are announced. OnValue compares the number it is given with the
// one noted for the kind whose name begins with "LOST"; until one is seen, -1 matches none.
int BenchLink::OnKind(void* owner, const char* kindName)
{
    auto* link = static_cast<BenchLink*>(owner);
    int number = link->_nextNumber++;
    if (std::strncmp(kindName, "LOST", 4) == 0)
        link->_lostNumber = number;
    return number;
}

void BenchLink::OnValue(void* owner, int number, int* integers, int nbIntegers, int*, int, double* doubles,
                        int nbDoubles)
{
    auto* link = static_cast<BenchLink*>(owner);
    // Records that still arrive after the end are dropped, so the caller's function is not called
    // again once it has said no.
    if (link->_finished.load(std::memory_order_relaxed))
        return;
    if (number == link->_lostNumber) {
        link->Finish(true);
        return;
    }
    // The time is taken before the caller's function runs, so its cost is not counted. The record
    // only points at the connection's arrays; nothing is copied here.
    LinkRecord record{MonotonicMicroseconds(), integers, nbIntegers, doubles, nbDoubles};
    if (!link->_onRecord(record))
        link->Finish(false);
}

void BenchLink::Finish(bool lost)
{
    // Setting the flag under the lock keeps WaitForEnd from missing the notification between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(_mutex);
    _lost = lost;
    _finished.store(true);
    _done.notify_all();
}

bool BenchLink::Enumerate(std::string* error)
{
    if (_connection->Enumerate() != 1 || _connection->GetKindCount() < 1) {
        *error = "the host's daemon connection could not learn the daemon's kinds";
        return false;
    }
    return true;
}

void BenchLink::Start(RecordFunction onRecord)
{
    // Everything the callbacks read is set before StartStreaming, since records may arrive from
    // then on.
    _onRecord = std::move(onRecord);
    _finished.store(false);
    _lost = false;
    // The connection alone, on its own thread: its caller waits rather than
    // turning a main loop.
    ReadingScope threads(QORDaemonConnection::ThreadReading);
    _connection->StartStreaming();
}

bool BenchLink::WaitForEnd(int milliseconds, std::string* error)
{
    bool inTime = false;
    {
        // The lock is released before Stop: that joins the thread, which may itself be waiting for
        // this mutex in Finish. A lost daemon is reported ahead of a timeout.
        std::unique_lock<std::mutex> lock(_mutex);
        inTime = _done.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return _finished.load(); });
    }
    if (!Stop(error))
        return false;
    if (!inTime) {
        *error = "the stream did not end in time";
        return false;
    }
    return true;
}

bool BenchLink::Stop(std::string* error)
{
    _connection->StopAndJoin();
    // The thread is over: nothing calls Finish any more.
    _finished.store(true);
    std::lock_guard<std::mutex> lock(_mutex);
    if (_lost) {
        *error = "the daemon was lost during the stream";
        return false;
    }
    return true;
}

bool BenchLink::Stream(RecordFunction onRecord, int milliseconds, std::string* error)
{
    Start(std::move(onRecord));
    return WaitForEnd(milliseconds, error);
}

bool StreamFromBenchDaemon(const RecordShape& shape, float rate, BenchLink::RecordFunction onRecord,
                           int milliseconds, std::string* error)
{
    if (RunBrokerPort(error) <= 0)
        return false;
    // Gives each daemon its own name, such as "qorvr-bench-int_1-1", so that two streams of one
    // shape differ.
    static int serial = 0;
    BenchDaemon daemon(shape, std::string("qorvr-bench-") + shape.key + "-" + std::to_string(++serial), rate);
    int port = daemon.StartAndWaitForPort(kBenchStartMilliseconds, error);
    if (port <= 0)
        return false;
    // Declared after the daemon and so destroyed before it, on every return.
    BenchLink link(port, "localhost");
    if (!link.Enumerate(error))
        return false;
    return link.Stream(std::move(onRecord), milliseconds, error);
}

} // namespace qorvrbench
