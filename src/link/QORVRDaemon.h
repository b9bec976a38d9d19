#pragma once

#include "QORExport.h"
#include "QORIVRDaemon.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>

class QORSocketConnector;
class QORSockets;
class QORVRDaemonHub;

// The base of every device daemon: declares the daemon to the broker (and
// again every declaration period while it runs), listens on a port of its own
// and serves hosts (MainLoop). A concrete daemon supplies EnumerateEvents (the
// kinds of events and the host's reference for each) and BeginEvents (the
// stream of values), or derives from QORVRThreadedDaemon or QORVRExecDaemon,
// which supply BeginEvents around a SendEvent of the concrete daemon.
//
// MainLoop serves any number of hosts at once (QORVRDaemonHub): the driver's
// EnumerateEvents runs once, at the first request that needs the kinds, and
// its BeginEvents runs while at least one host streams; the library carries
// each record to every streaming host with that host's references. The
// driver's code runs on the loop's thread only, as before.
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
    // -1 on failure (GetDeclarationStatus says why).
    int Declare(int undeclare) override;

    // What the last declaration came to: a driver asks it to tell a user
    // that no broker runs, for instance.
    enum DeclarationStatus { kNotDeclared = 0, kDeclared = 1, kNoBroker = 2, kRefused = 3 };
    int GetDeclarationStatus() const { return _declarationStatus.load(); }

    // Whether hosts find the daemon: after each declaration the broker's
    // list is read. kNotListed (a whole list without the daemon, asked
    // kListingTries times) makes Declare(0) give -1 and a running loop end;
    // the cause is traced in one line. Safe to read from any thread.
    enum ListingStatus { kListingUnknown = 0, kListed = 1, kNotListed = 2 };
    int GetListingStatus() const { return _listingStatus.load(); }
    static constexpr int kListingTries = 3;

    // How often a running loop declares the daemon again, in milliseconds; 0
    // or less: never. Unset, the environment variable QORVRDeclarationPeriod
    // gives it, else kDefaultDeclarationPeriodMs. Takes effect at MainLoop.
    void SetDeclarationPeriod(int milliseconds) { _declarationPeriodMs = milliseconds; }
    int GetDeclarationPeriod() const;
    static constexpr int kDefaultDeclarationPeriodMs = 3000;
    void Ping() override;
    // Declares the daemon, then serves clients until ContinueLoop says no
    // (then EndLoop) or a client cannot be accepted.
    void MainLoop() override;
    int ContinueLoop() override;
    // Serves one client that is already connected, the classic way, the
    // driver writing on that socket itself: reads its identity and command,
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
    // Where the daemon's own port listens (at most 127 characters): as
    // QORSocketConnector::DeclareOn takes it ("loopback", "any", an address
    // or a name). Empty, the default: the environment variable QORVRListen,
    // else loopback only; hosts on other machines are an opt-in. Takes
    // effect at the next declaration.
    void SetListenAddress(const char* address);
    const char* GetListenAddress() const;
    // The host the daemon declares, for hosts to reach it (at most 63
    // characters): an address or a name that resolves, on the broker's
    // machine and the hosts', to this machine. Empty, the default: the
    // machine's host name when the broker is on this machine, else the
    // numeric address of the connection to the broker (the sender the broker
    // sees). A declared address that is not loopback is where the daemon then
    // listens (with loopback), unless a listen address is set. Takes effect
    // at the next declaration.
    void SetAdvertiseHost(const char* host);
    const char* GetAdvertiseHost() const { return _advertise; }
    // The host of the last declaration ("" before the first).
    const char* GetDeclaredHost() const { return _declaredHost; }
    // The port last declared to the broker; 0 before the first declaration.
    // Safe to read from any thread.
    int GetOwnPort() const { return _ownPort.load(); }

    // How many ports above the broker port a declaration tries for its own.
    static constexpr int kOwnPortTries = 101;
    // Connections the system completes before the daemon takes them: room for
    // every client the daemon serves at once.
    static constexpr int kListenBacklog = 128;

protected:
    // The client being served, for EnumerateEvents, BeginEvents and SendEvent;
    // null between clients.
    QORSockets* GetClientSocket() const { return _client.get(); }
    // The first token of the client being served.
    const char* GetClientIdentity() const { return _clientIdentity; }
    // Destroys the listening socket and the client socket.
    void ReleaseSockets();
    // Asked by MainLoop before it waits for each client: non-zero ends the
    // loop (with EndLoop) at once. Never in this class; QORVRThreadedDaemon
    // answers whether Stop has been called.
    virtual int IsStopRequested();
    // Runs the Ping actions hosts asked for while a stream runs; a BeginEvents
    // loop calls it between records (the threaded and exec daemons do).
    void ServePendingPings();

private:
    void CopySettings(const QORVRDaemon& other);
    int OpenOwnPort(int brokerPort, const char* listenAddress);
    void ChooseDeclaredHost(const QORSockets& broker);
    std::string OwnListenAddress() const;
    void CheckListed(int brokerPort);
    void ReportNotListed(int brokerPort) const;
    // The declaration or undeclaration exchange itself; quiet traces only a
    // change of status (the periodic declarations).
    int SendDeclaration(int undeclare, bool quiet);
    bool ServeThroughHub(QORVRDaemonHub& hub);
    void RunDriverSession(QORVRDaemonHub& hub, bool forStream);
    void RunPings(int count);
    void HandleRequest();
    void DrainClient();

    char _host[128];
    char _name[128];
    char _clientIdentity[128];
    char _listenAddress[128];
    char _advertise[64];
    char _declaredHost[64];
    // The daemon's address on the connection to the broker, for the line
    // that tells why it is not listed.
    char _senderAddress[64];
    std::unique_ptr<QORSocketConnector> _connector;
    std::unique_ptr<QORSockets> _client;
    float _maxFrequency = 0.0f;
    int _declarationPeriodMs = INT32_MIN; // unset
    std::atomic<int> _declarationStatus{kNotDeclared};
    std::atomic<int> _listingStatus{kListingUnknown};
    // While MainLoop serves; the loop's thread only.
    QORVRDaemonHub* _hub = nullptr;
    // Written by the loop's thread, read by a stopper on another.
    std::atomic<int> _ownPort{0};
};
