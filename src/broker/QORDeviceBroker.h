#pragma once

#include "QORDaemonList.h"
#include "QORExport.h"
#include "QORNetwork.h"

#include <atomic>

class QORSocketConnector;
class QORSockets;

// The registry server of daemons at the broker port. Daemons declare and
// undeclare themselves; the host asks for the list, which the broker first
// checks by probing every daemon. Serves one client at a time on the thread
// that calls Run; another thread may ask it to stop (RequestStop, then
// SendStopRequest to wake an Accept).
//
// The protocol carries no authentication, so the broker lists a daemon only
// where its declaration came from: the declared host must name the sender (a
// loopback sender: a name that is this machine's own name or resolves to a
// loopback address or to an address of that name; any other sender: a name
// that resolves to its own address), and only the sender's address may
// undeclare it. Other requests are answered as usual and change nothing.
class QORVR_EXPORT QORDeviceBroker {
public:
    enum StopState { Serving = 0, StopRequested = 1, Stopped = 2 };
    // Connections that may wait to be accepted while one client is served.
    static constexpr int kListenQueue = 256;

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
    // Serves clients until asked to stop or until no client can be accepted;
    // then stops listening for good. 0 when it ended on a stop request, -1
    // when Accept failed.
    int Run();
    // Marks the broker as run by a broker thread ("THREADSTATUS" answers "OK").
    void SetThreadedStatus() { _threaded = 1; }
    // The port the broker listens on (0 before Initialize succeeded).
    int GetPort() const { return _port.load(); }

    // From any thread: asks the loop to end after the request it serves.
    // Returns the stop state found: Serving when this call made the request.
    int RequestStop();
    int GetStopState() const { return _stopState.load(); }

    // The stop request of the protocol: connects to a broker, writes "STOP"
    // and reads its answer, which wakes a loop waiting for a client.
    // 0 when the broker answered "ERROR" as it does, 1 when it was reached
    // but gave no such answer (within the I/O time-out), -1 when it could
    // not be reached.
    static int SendStopRequest(int port, const char* host);

    // Serves one client that is already connected, exactly as the loop serves
    // an accepted one (Run uses the same steps): reads its first token,
    // handles the request, drains and closes. Takes the socket (owned from
    // then on). Call it only on the thread that would run the loop, never
    // during Run. 0 when served, -1 without a socket. Fuzzers and tests use
    // it to feed one connection without a listener.
    int ServeClient(QORSockets* client);

    // Reads a declaration (undeclare 0) or an undeclaration (1) of the
    // current client and answers "OK".
    virtual void OnDaemonDeclaration(int undeclare);
    // Probes every listed daemon, drops those it cannot reach, and sends the
    // list to the current client.
    virtual void OnEnumerationRequest();

protected:
    // Accepts the next client and reads its first token into the message.
    // 1 on success, -1 when there is no listening socket or Accept failed.
    int GetVRMessage();
    // Handles the current client's request, then drains and closes it.
    void Dispatch();

private:
    // Makes client the current client and reads its first token and address.
    void TakeClient(QORSockets* client);
    bool DeclaredHostNamesClient(const char* host) const;
    void AnswerClient(const char* answer);
    void DrainAndCloseClient();
    void ProbeDaemons();
    void StopListening();

    std::atomic<int> _stopState{Serving};
    QORDaemonList _daemons;
    QORSocketConnector* _connector = nullptr;
    QORSockets* _client = nullptr;
    std::atomic<int> _port{0};
    char _message[64] = {};
    // The current client's address ("" when it has none we can check).
    QORAddressText _clientAddress = {};
    unsigned char _threaded = 0;
    // Empty: QORDefaultListenAddress().
    char _listenAddress[256] = {};
    bool _socketLibraryStarted = false;
};
