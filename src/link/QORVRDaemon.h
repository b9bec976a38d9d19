#pragma once

#include "QORExport.h"
#include "QORIVRDaemon.h"

#include <atomic>

class QORSocketConnector;
class QORSockets;

// The base of every device daemon: declares the daemon to the broker, listens
// on a port of its own and serves the host's requests one client at a time
// (MainLoop). A concrete daemon supplies EnumerateEvents (the kinds of events
// and the host's reference for each) and BeginEvents (the stream of values),
// or derives from QORVRThreadedDaemon or QORVRExecDaemon, which supply
// BeginEvents around a SendEvent of the concrete daemon.
//
// Traces go to the "VRDaemon" channel.
class QORVR_EXPORT QORVRDaemon : public QORIVRDaemon {
public:
    QORVRDaemon();
    // A copy takes the name, the broker host, the client identity, the maximum
    // frequency and the own port; the listening socket and the client socket
    // stay with the original, so the copy starts without them.
    QORVRDaemon(const QORVRDaemon& other);
    QORVRDaemon& operator=(const QORVRDaemon& other);
    ~QORVRDaemon() override;

    // The name the broker lists (at most 63 characters reach the broker and
    // the host whole).
    void SetName(const char* name) override;
    // Declares the daemon (0) or undeclares it (1) at the broker; a
    // declaration first opens the daemon's own listening port. 1 on success,
    // -1 on failure.
    int Declare(int undeclare) override;
    void Ping() override;
    // Declares the daemon, then serves clients until ContinueLoop says no
    // (then EndLoop) or a client cannot be accepted.
    void MainLoop() override;
    int ContinueLoop() override;
    // Serves one client that is already connected, exactly as MainLoop serves
    // an accepted one (MainLoop calls it): reads its identity and command,
    // handles the request, drains and closes. Takes the socket (owned from
    // then on). Call it only on the thread that would run the loop, never
    // while MainLoop runs. 0 when served, -1 without a socket. Fuzzers and
    // tests use it to feed one connection without a listener.
    int ServeClient(QORSockets* client);
    void BeginLoop() override;
    // Undeclares the daemon.
    void EndLoop() override;
    virtual int IsSupported();
    virtual int IsManuallyActivated();

    // Records per second of a paced stream; 0 means no pacing.
    void SetMaxFrequency(float frequency);
    float GetMaxFrequency() const { return _maxFrequency; }
    // The broker's host (at most 127 characters); empty means this machine,
    // filled in with its host name at the next Declare.
    void SetBrokerHost(const char* host);
    const char* GetBrokerHost() const { return _host; }
    const char* GetName() const { return _name; }
    // The port last declared to the broker; 0 before the first declaration.
    // Safe to read from any thread.
    int GetOwnPort() const { return _ownPort.load(); }

    // How many ports above the broker port a declaration tries for its own.
    static constexpr int kOwnPortTries = 101;

protected:
    // The client being served, for EnumerateEvents, BeginEvents and SendEvent;
    // null between clients.
    QORSockets* GetClientSocket() const { return _client; }
    // The first token of the client being served.
    const char* GetClientIdentity() const { return _clientIdentity; }
    // Destroys the listening socket and the client socket.
    void ReleaseSockets();
    // Asked by MainLoop before it waits for each client: non-zero ends the
    // loop (with EndLoop) at once. Never in this class; QORVRThreadedDaemon
    // answers whether Stop has been called.
    virtual int IsStopRequested();

private:
    void CopySettings(const QORVRDaemon& other);
    int OpenOwnPort(int brokerPort);
    void HandleRequest();
    void DrainClient();

    char _host[128];
    char _name[128];
    char _clientIdentity[128];
    QORSocketConnector* _connector = nullptr;
    QORSockets* _client = nullptr;
    float _maxFrequency = 0.0f;
    // Written by the loop's thread, read by a stopper on another.
    std::atomic<int> _ownPort{0};
};
