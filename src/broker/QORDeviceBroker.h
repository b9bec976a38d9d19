#pragma once

#include "QORBrokerConnection.h"
#include "QORDaemonList.h"
#include "QORDaemonProbes.h"
#include "QORExport.h"
#include "QORNetwork.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QORSenderCheck;
class QORSocketConnector;
class QORSockets;

// The registry server of daemons at the broker port. Daemons declare and
// undeclare themselves; the host asks for the list. Serves its clients all
// at once on the thread that calls Run (one loop over non-blocking sockets):
// each client has one deadline for its whole exchange, kRequestDeadlineMs
// (or the I/O time-out when that is shorter), so a slow or silent client
// costs a descriptor and never another client's time. Past kMaxClients
// clients in all, or kMaxClientsPerAddress from one address, new ones are
// closed at once. Another thread may ask it to stop (RequestStop wakes it).
//
// An enumeration probes every listed daemon in parallel, each probe within
// kProbeTimeoutMs, and answers once they are done (within kProbePeriodMs at
// most) with the daemons a probe has reached, less those whose last probe
// was refused (nothing listens there any more). A daemon is dropped only
// once it failed kFailedProbesToDrop probes in a row spread over at least
// kLeaseMs (failing daemons are probed again every kProbePeriodMs), never on
// one failed connect: a probe that times out leaves it listed.
//
// The protocol carries no authentication, so the broker lists a daemon only
// where its declaration came from: the declared host must name the sender (a
// loopback sender: a name that is this machine's own name or resolves to a
// loopback address or to an address of that name; any other sender: a name
// that resolves to its own address), and only the sender's address may
// undeclare it. Those look-ups run on worker threads. A declaration whose
// name or host holds a NUL or a control character, or whose port is outside
// 1-65535, is refused, as are declarations past kMaxRecordsPerAddress
// records of one address or kMaxRecords in all. Refused and ignored requests
// are answered as usual, change nothing and leave a trace line.
class QORVR_EXPORT QORDeviceBroker {
public:
    enum StopState { Serving = 0, StopRequested = 1, Stopped = 2 };
    // Connections that may wait to be accepted.
    static constexpr int kListenQueue = 256;
    static constexpr int kRequestDeadlineMs = 5000;
    static constexpr int kMaxClients = 512;
    static constexpr int kMaxClientsPerAddress = 256;
    static constexpr int kProbePeriodMs = 2000;
    static constexpr int kProbeTimeoutMs = 1000;
    static constexpr int kFailedProbesToDrop = 3;
    static constexpr int kLeaseMs = 4000;
    static constexpr int kMaxProbesInFlight = 64;
    static constexpr int kMaxRecordsPerAddress = 256;
    static constexpr int kMaxRecords = 2048;

    QORDeviceBroker();
    virtual ~QORDeviceBroker();
    QORDeviceBroker(const QORDeviceBroker&) = delete;
    QORDeviceBroker& operator=(const QORDeviceBroker&) = delete;

    // Listens at the resolved broker port, on the listen address, and
    // publishes the bound port in QORVRBrokerPort. 0 on success, -1 when no
    // port resolves or it cannot be bound there.
    int Initialize();
    // Where Initialize listens (see QORSocketConnector::DeclareOn): loopback
    // unless set here or by the environment variable QORVRListen. Null
    // restores that default. Call it before Initialize.
    void SetListenAddress(const char* address);
    // Serves clients until asked to stop, then stops listening for good.
    // Running out of descriptors pauses accepting (100 ms at a time), never
    // ends it. 0 when it ended on a stop request, -1 without a listener.
    int Run();
    // Marks the broker as run by a broker thread ("THREADSTATUS" answers "OK").
    void SetThreadedStatus() { _threaded = 1; }
    // The port the broker listens on (0 before Initialize succeeded).
    int GetPort() const { return _port.load(); }

    // From any thread: asks the loop to end, and wakes it.
    // Returns the stop state found: Serving when this call made the request.
    int RequestStop();
    int GetStopState() const { return _stopState.load(); }

    // The stop request of the protocol: connects to a broker, writes "STOP"
    // and reads its answer. 0 when the broker answered "ERROR" as it does, 1
    // when it was reached but gave no such answer (within the I/O time-out),
    // -1 when it could not be reached.
    static int SendStopRequest(int port, const char* host);

    // Serves one client that is already connected, exactly as the loop serves
    // an accepted one: reads its request, handles it, answers, drains and
    // closes. Takes the socket (owned from then on). Call it only on the
    // thread that would run the loop, never during Run. 0 when served, -1
    // without a socket. Fuzzers and tests use it to feed one connection
    // without a listener.
    int ServeClient(QORSockets* client);

    // Handles the current client's declaration (undeclare 0) or
    // undeclaration (1), whole by now, and answers "OK" (a declaration once
    // its sender is checked).
    virtual void OnDaemonDeclaration(int undeclare);
    // Answers the current client with the daemons the probes have reached,
    // once the daemons declared since the last probes are probed.
    virtual void OnEnumerationRequest();

protected:
    // Accepts the next client (blocking); it is served by Dispatch.
    // 1 on success, -1 when there is no listening socket.
    int GetVRMessage();
    // Serves the client GetVRMessage accepted to its end, as ServeClient.
    void Dispatch();

private:
    struct PendingDeclaration {
        unsigned long long id;
        std::string name;
        std::string host;
        int port;
        std::string sender;
    };
    struct PendingEnumeration {
        unsigned long long id;
        long long answerByMs;
    };

    void ServeTurn(bool accepting);
    int PollTimeoutMs(long long nowMs);
    void AcceptClients(long long nowMs);
    void AdmitClient(int fd, long long nowMs);
    int CountClientsFrom(const char* address) const;
    void ServeConnections(const pollfd* entries, size_t count, long long nowMs);
    void Authenticate(QORBrokerConnection* connection);
    void DispatchRequest(QORBrokerConnection* connection);
    void AnswerCurrent(const char* answer);
    void CloseFinishedConnections();
    QORBrokerConnection* FindConnection(unsigned long long id) const;
    void CloseEverything();

    void Declare();
    void Undeclare();
    bool RefusesDeclaration(const QORBrokerRequest& request, const char* sender);
    void CollectSenderChecks();
    void AddCheckedDeclaration(const PendingDeclaration& declaration, const std::vector<std::string>& addresses);
    QORDaemon* FindRecord(const char* name, const char* host, int port);
    int CountRecordsFrom(const char* address);
    void RemoveRecord(QORDaemon* record);

    void ScheduleProbes(long long nowMs);
    void NoteProbeResults(std::vector<QORDaemonProbes::Finished>& finished, long long nowMs);
    void AnswerEnumerations(long long nowMs, bool force);
    bool ProbesAreDone() const;
    std::string EnumerationBytes();
    int RequestDeadlineMs() const;

    std::atomic<int> _stopState{Serving};
    QORDaemonList _daemons;
    std::unique_ptr<QORSocketConnector> _connector;
    std::unique_ptr<QORSockets> _client; // accepted by GetVRMessage, for Dispatch
    std::atomic<int> _port{0};
    char _message[64] = {};
    unsigned char _threaded = 0;
    bool _socketLibraryStarted = false;
    // Empty: QORDefaultListenAddress().
    char _listenAddress[256] = {};

    int _wakeFd = -1;
    std::vector<std::unique_ptr<QORBrokerConnection>> _connections;
    QORBrokerConnection* _current = nullptr;
    unsigned long long _nextId = 1;
    long long _acceptPausedUntilMs = 0;
    int _clientCap = kMaxClients;
    int _probeCap = kMaxProbesInFlight;
    std::unique_ptr<QORSenderCheck> _senderCheck;
    std::vector<PendingDeclaration> _pendingDeclarations;
    std::vector<PendingEnumeration> _pendingEnumerations;
    QORDaemonProbes _probes{kProbeTimeoutMs};
    // When an enumeration asked for fresh probes (0: none asked for).
    long long _refreshRequestedMs = 0;
    // Before then no probe starts: the last one found no descriptor.
    long long _probeRetryAtMs = 0;
};
