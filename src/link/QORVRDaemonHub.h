#pragma once

// The connections of a daemon, served together on one thread of their own so
// that several hosts can list, ping and stream at once and no peer can hold
// another: each host has its own references, its own answers and a bounded
// backlog. The driver's classic code (EnumerateEvents, BeginEvents and
// SendEvent writing on GetClientSocket()) stays on the daemon's loop thread,
// on a socket whose other end is the hub itself (QORInProcessTransport): the
// hub plays the host's side towards the driver, learns its kind list once,
// and carries each record of the driver's one stream to every host that
// streams, references translated.
//
// The driver's writes are served on the driver's thread: a record goes to the
// sockets of the hosts without a backlog in the same call, with no hop to the
// hub's thread (records that come back to back, from an unpaced driver, go
// in the hub's next turn instead, all of a host's in one send). The hub's
// thread serves what comes from the hosts (answers, ACKs, STOP), accepts,
// deadlines and the hosts with a backlog, and is woken only when the driver
// leaves it such work. Both threads serve under _serveMutex, which the hub's
// thread lets go while it waits in poll; the driver's reads of its answers
// wait on a condition of that mutex.
//
// A host's references: those of the last whole kind listing from the same
// peer address (else from any peer), taken when its stream begins, so a
// listing made later by anyone changes nothing for a stream under way.
//
// A driver whose kind list the hub cannot read (no "EVENT" header, token types
// other than a list's) is served as before: its listing bytes are replayed as
// they are, and one host at a time streams, its bytes relayed both ways.

#include "QORInProcessTransport.h"
#include "QORSocketCalls.h"
#include "QORVRKindList.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QORSocketConnector;
class QORVRHostLink;

class QORVRDaemonHub : private QORInProcessTransport {
public:
    // What the hub asks of the daemon's loop thread.
    struct Work {
        bool enumerate = false; // run the driver's EnumerateEvents (once)
        bool stream = false;    // run the driver's BeginEvents
        int pings = 0;          // run the driver's Ping that many times
        int servedClients = 0;  // connections over since the last call (ContinueLoop)
        bool failed = false;    // the listener broke: the loop ends
    };

    // Serves the clients of that listening connector (not owned, and left to
    // the hub's thread while it runs); call Start.
    explicit QORVRDaemonHub(QORSocketConnector* listener);
    // Stops the thread and closes every client.
    ~QORVRDaemonHub() override;
    QORVRDaemonHub(const QORVRDaemonHub&) = delete;
    QORVRDaemonHub& operator=(const QORVRDaemonHub&) = delete;

    // False when the thread or its wake-up descriptor could not be made.
    [[nodiscard]] bool Start();
    // Ends the thread (joined) and closes every client connection.
    void Stop();

    // For the loop thread: waits at most that long for work.
    Work WaitForWork(int milliseconds);
    // One driver session (its kind list, or one stream): the end for the
    // driver's QORSockets (AdoptTransport), valid while the hub lives; null
    // while another session is open or the hub stops. The session is over
    // when the driver's socket ends its writes (Close).
    [[nodiscard]] QORInProcessTransport* OpenDriverSession(bool forStream);
    // The pings asked for and not yet taken, taken now (by a stream's loop).
    int TakePings();
    // The loop thread ran that many of the pings asked for.
    void PingsRun(int count);

    // Limits, documented in docs/protocol.md.
    static constexpr int kMaxClients = 256;
    static constexpr int kMaxClientsPerAddress = 128;
    // What a host may have queued and not yet taken; past it the host is dropped.
    static constexpr size_t kMaxHostBacklogBytes = 1u << 20;
    // A whole request (identity, command, listing) must come within this, or
    // within the I/O time-out when that is shorter.
    static constexpr int kRequestDeadlineMs = 5000;
    static constexpr int kMaxPipelineWindow = 1024;
    // The most records the driver is let write ahead of the hosts.
    static constexpr int kMaxDriverLead = 64;
    // How long a stopping hub goes on serving for its hosts' end markers.
    static constexpr int kStopLingerMs = 2000;
    // Driver records closer than this are sent by the hub's thread, in batches.
    static constexpr std::chrono::microseconds kBackToBack{50};

private:
    using Host = QORVRHostLink;
    enum DriverSession { kNoSession, kEnumerationSession, kStreamSession };

    void Run();
    void ServeOnce();
    void CarryLastRecords();
    bool HasEndMarkersToSend() const;
    int NextTimeoutMs(long long nowMs) const;
    void AcceptClients(long long nowMs);
    bool AcceptOne(long long nowMs);
    bool AdmitsClientFrom(const char* address) const;

    // Host side.
    void ServeHost(Host& host, bool readable, bool writable, long long nowMs);
    void Advance(Host& host, long long nowMs);
    bool Step(Host& host, long long nowMs);
    bool StepIdentity(Host& host, long long nowMs);
    bool StepAuthNonce(Host& host, long long nowMs);
    bool StepAuthProof(Host& host, long long nowMs);
    void RefuseUnproven(Host& host, long long nowMs);
    bool StepCommand(Host& host, long long nowMs);
    bool BeginCommand(Host& host, const char* command, long long nowMs);
    bool StepListing(Host& host, long long nowMs);
    bool StepAwaiting(Host& host, long long nowMs);
    bool StepStreaming(Host& host, long long nowMs);
    bool StepClassicAnswer(Host& host, long long nowMs);
    bool StepPipelinedAnswer(Host& host, long long nowMs);
    bool StepEnding(Host& host, long long nowMs);
    bool StepRelaying(Host& host, long long nowMs);
    bool StepDraining(Host& host, long long nowMs);
    void ListKinds(Host& host);
    void JoinStream(Host& host, long long nowMs);
    void FinishRequest(Host& host, long long nowMs);
    void EndRequest(Host& host, QORVRWireInput::Result result, long long nowMs);
    void TraceStreamOver(const Host& host);
    void DropHost(Host& host, const char* why, long long nowMs);
    void CheckDeadlines(Host& host, long long nowMs);
    void RemoveClosedHosts();
    long long RequestDeadlineMs(long long nowMs) const;
    long long IOLimitMs() const;

    // Driver side: the driver's end of its session, on the driver's thread.
    bool Send(const unsigned char* bytes, size_t count) override;
    long Receive(unsigned char* buffer, size_t capacity, int waitMs) override;
    void EndWrites() override;
    void BeginDriverSession(bool forStream, long long nowMs);
    bool DriverReadsEnded() const;
    void SendAtOnce(Host& host, bool hadBacklog, bool leftForTurn, long long nowMs);
    bool ComesBackToBack();
    void WakeHubWhenNeeded(long long nowMs);
    void EndDriverReads();
    void DriverBytes(const char* bytes, size_t count, long long nowMs);
    void TakeDriverRecords(long long nowMs);
    void FanOut(const char* record, size_t length, bool leftForTurn, long long nowMs);
    void EndDriverStream(long long nowMs);
    void AnswerDriverWhenReady();
    void SendToDriver(const std::string& bytes);
    void CutDriverSession();
    void DriverSessionOver(long long nowMs);
    void AskForStreamWhenNeeded();
    void AskLoop(bool enumerate, bool stream);
    void RecordReferences(const Host& host);
    std::vector<int> ReferencesFor(const Host& host) const;
    void WakeHub();

    QORSocketConnector* _listener;
    QORWakeSocket _wake;
    std::thread _thread;
    bool _running = false;

    // Shared with the loop thread, under _mutex (taken after _serveMutex
    // when both are held, never before).
    std::mutex _mutex;
    std::condition_variable _workChanged;
    Work _work;
    bool _stopping = false;
    long long _pingsDone = 0;

    // Everything below, served by the hub's thread and by the driver's
    // writes, under _serveMutex. Only the hub's thread closes a host.
    std::mutex _serveMutex;
    std::condition_variable _driverAnswered;
    // The hub's thread waits in poll, with the poll set and the time-out it
    // had then (until _pollDeadlineMs): what the driver changes that they
    // miss wakes it.
    bool _hubPolling = false;
    long long _pollDeadlineMs = 0;
    bool _hubMustLook = false;
    std::vector<std::unique_ptr<Host>> _hosts;
    long long _acceptPausedUntilMs = 0;
    QORVRKindList _kinds;
    bool _kindsAsked = false; // once: the driver's list is learnt at the first request that needs it
    bool _kindsKnown = false;
    long long _pingsAsked = 0;
    std::map<std::string, std::vector<int>> _referencesByAddress;
    std::vector<int> _latestReferences;
    bool _anyReferences = false;

    DriverSession _session = kNoSession;
    bool _streamAsked = false;
    bool _driverEnding = false; // STOP or the end marker: the driver's stream is over for the hosts
    // Records the driver may write before it waits for an answer: the
    // answers sent ahead, less the records come since.
    int _driverCredit = 0;
    std::chrono::steady_clock::time_point _lastDriverRecord{};
    QORVRWireInput _driverInput;
    // What the driver reads next: its answers, a relayed host's bytes.
    std::string _driverOutput;
    bool _driverReadEnded = false;  // after _driverOutput, the driver reads the end
    bool _driverWritesRefused = false;
    bool _driverAnswersToTell = false; // _driverOutput grew on the hub's thread
    Host* _relayHost = nullptr;
};
