// The base of device daemons: declaration to the broker, its own port, serving the host.

#include "QORVRDaemon.h"
#include "QORSharedToken.h"

#include "QORBrokerListing.h"
#include "QORBrokerPort.h"
#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"
#include "QORUtilities.h"
#include "QORVRDaemonHub.h"
#include "QORVRRedeclarer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void CopyText(char* destination, size_t size, const char* text)
{
    std::snprintf(destination, size, "%s", text ? text : "");
}

// " (Connection refused)" after a failed connect, "" when it has no cause.
std::string CauseInParentheses(const QORSockets& socket)
{
    const char* cause = socket.GetFailText();
    return *cause ? std::string(" (") + cause + ")" : std::string();
}

} // namespace

QORVRDaemon::QORVRDaemon()
{
    _host[0] = '\0';
    _name[0] = '\0';
    _clientIdentity[0] = '\0';
    _listenAddress[0] = '\0';
    _advertise[0] = '\0';
    _declaredHost[0] = '\0';
    _senderAddress[0] = '\0';
    if (QORSocketLibraryStartup() != 0)
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Unable to find a usable WinSock DLL");
}

QORVRDaemon::QORVRDaemon(const QORVRDaemon& other) : QORIVRDaemon(other)
{
    CopySettings(other);
    if (QORSocketLibraryStartup() != 0)
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Unable to find a usable WinSock DLL");
}

QORVRDaemon& QORVRDaemon::operator=(const QORVRDaemon& other)
{
    if (this != &other)
        CopySettings(other);
    return *this;
}

QORVRDaemon::~QORVRDaemon()
{
    ReleaseSockets();
    QORSocketLibraryCleanup();
}

void QORVRDaemon::CopySettings(const QORVRDaemon& other)
{
    std::memcpy(_host, other._host, sizeof _host);
    std::memcpy(_name, other._name, sizeof _name);
    std::memcpy(_listenAddress, other._listenAddress, sizeof _listenAddress);
    std::memcpy(_advertise, other._advertise, sizeof _advertise);
    std::memcpy(_declaredHost, other._declaredHost, sizeof _declaredHost);
    std::memcpy(_senderAddress, other._senderAddress, sizeof _senderAddress);
    std::memcpy(_clientIdentity, other._clientIdentity, sizeof _clientIdentity);
    _maxFrequency = other._maxFrequency;
    _declarationPeriodMs = other._declarationPeriodMs;
    _ownPort = other._ownPort.load();
}

void QORVRDaemon::ReleaseSockets()
{
    _connector.reset();
    _client.reset();
}

void QORVRDaemon::SetName(const char* name)
{
    CopyText(_name, sizeof _name, name);
}

void QORVRDaemon::SetBrokerHost(const char* host)
{
    CopyText(_host, sizeof _host, host);
}

void QORVRDaemon::SetListenAddress(const char* address)
{
    CopyText(_listenAddress, sizeof _listenAddress, address);
}

const char* QORVRDaemon::GetListenAddress() const
{
    return _listenAddress[0] ? _listenAddress : QORDefaultListenAddress();
}

void QORVRDaemon::SetAdvertiseHost(const char* host)
{
    CopyText(_advertise, sizeof _advertise, host);
}

// The advertised host, else: a broker reached over loopback is on this
// machine and takes the host name as it always did; any other is reached
// from the address it sees as the sender, which reaches this machine.
void QORVRDaemon::ChooseDeclaredHost(const QORSockets& broker)
{
    QORAddressText local{};
    broker.GetLocalAddress(local);
    CopyText(_senderAddress, sizeof _senderAddress, local);
    if (_advertise[0])
        CopyText(_declaredHost, sizeof _declaredHost, _advertise);
    else if (!local[0] || QORIsLoopbackAddress(local))
        QORGetDaemonDeclaredHost(_host, _declaredHost, sizeof _declaredHost);
    else
        CopyText(_declaredHost, sizeof _declaredHost, local);
}

// A set listen address (or QORVRListen) wins. Otherwise a daemon that
// declares the host name listens on loopback only, and one that declares
// another host listens there too: hosts and the broker's probes come to the
// declared host. Loopback stays, for the stoppers of this process.
std::string QORVRDaemon::OwnListenAddress() const
{
    const char* environment = QORGetEnv("QORVRListen");
    if (_listenAddress[0] || (environment && *environment))
        return GetListenAddress();
    if (!_advertise[0] && (!_senderAddress[0] || QORIsLoopbackAddress(_senderAddress)))
        return "loopback";
    return std::string("127.0.0.1\n::1\n") + _declaredHost;
}

void QORVRDaemon::SetMaxFrequency(float frequency)
{
    _maxFrequency = frequency;
}

void QORVRDaemon::Ping() {}
int QORVRDaemon::ContinueLoop() { return 1; }
void QORVRDaemon::BeginLoop() {}
void QORVRDaemon::EndLoop() { Declare(1); }
int QORVRDaemon::IsSupported() { return 1; }
int QORVRDaemon::IsManuallyActivated() { return 1; }

// Listens on the first port above the broker port that can be bound; the port
// found, or -1 when none of the kOwnPortTries ports could be. The connector of
// the last failed try stays, so that the loop's Accept reports the failure.
int QORVRDaemon::OpenOwnPort(int brokerPort, const char* listenAddress)
{
    _connector.reset();
    for (int tried = 0; tried < kOwnPortTries; ++tried) {
        int own = QORPortBits(brokerPort + 1 + tried);
        _connector.reset();
        _connector = std::make_unique<QORSocketConnector>(own, kListenBacklog);
        // Port 0 (past 65535) would bind any port but declare another.
        if (own != 0 && _connector->DeclareOn(listenAddress) == 0)
            return own;
    }
    return -1;
}

int QORVRDaemon::GetDeclarationPeriod() const
{
    if (_declarationPeriodMs != INT32_MIN)
        return _declarationPeriodMs;
    if (const char* text = QORGetEnv("QORVRDeclarationPeriod"))
        return std::atoi(text);
    return kDefaultDeclarationPeriodMs;
}

int QORVRDaemon::Declare(int undeclare)
{
    return SendDeclaration(undeclare, false);
}

int QORVRDaemon::SendDeclaration(int undeclare, bool quiet)
{
    int port = QORResolveBrokerPort(0);
    if (port == -1) {
        _declarationStatus = kNoBroker;
        return -1;
    }
    int before = _declarationStatus.load();
    QORSockets broker(-1, nullptr);
    broker.SetProtocol(1);
    QORFillDaemonBrokerHost(_host, sizeof _host);
    if (QORSharedToken::ConnectAndProve(broker, port, _host) != 0) {
        _declarationStatus = kNoBroker;
        if (!quiet || before != kNoBroker) {
            QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Configuration of the broker socket failed !");
            std::string hint = std::string("No broker answers at ") + _host + " port " + std::to_string(port) +
                               CauseInParentheses(broker) + ": start qorvr-broker there, or give the daemon the port of a running one "
                               "(the environment variable QORDeviceBroker).";
            QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, hint.c_str());
        }
        return -1;
    }
    if (!quiet) {
        QORVRDaemonTrace().TraPut("Broker connection succeeded ");
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, "Port number : ", port);
        QORVRDaemonTrace().TraPut("Host : ");
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, _host);
    }
    broker.SetOptions(0);

    if (undeclare) {
        broker << "UN_DAEMON" << _name;
    } else {
        // A re-declaration keeps the host and the port the listener has.
        int own = _ownPort.load();
        if (!quiet) {
            ChooseDeclaredHost(broker);
            own = OpenOwnPort(port, OwnListenAddress().c_str());
        }
        if (own == -1)
            return -1;
        broker << "DAEMON" << _name << _declaredHost << own;
        _ownPort = own;
    }

    char answer[64];
    broker >> answer;
    // No answer at all (the broker closed or went silent) is no acceptance.
    if (std::strcmp(answer, "ERROR") == 0 || broker.HasFailed()) {
        _declarationStatus = kRefused;
        if (!quiet || before != kRefused)
            QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, undeclare ? "Failed to undeclare the daemon at the broker."
                                                  : "Failed to declare the daemon to the broker.");
        return -1;
    }
    _declarationStatus = undeclare ? kNotDeclared : kDeclared;
    if (!quiet || before != kDeclared)
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, undeclare ? "Daemon undeclared at the broker." : "Daemon declared to the broker.");
    broker.Close();
    if (!undeclare) {
        if (!quiet)
            _listingStatus = kListingUnknown;
        CheckListed(port);
        if (_listingStatus.load() == kNotListed)
            return -1;
    }
    return 1;
}

// The broker answers "OK" also to a declaration it ignores: only its list
// tells. A list without the daemon is asked for again (each enumeration
// makes the broker probe, so a probe still under way is over by the next);
// a list that cannot be read changes nothing.
void QORVRDaemon::CheckListed(int brokerPort)
{
    QORBrokerListing::Verdict verdict = QORBrokerListing::kUnknown;
    for (int tried = 0; tried < kListingTries; ++tried) {
        QORSockets broker(-1, nullptr);
        broker.SetProtocol(1);
        if (QORSharedToken::ConnectAndProve(broker, brokerPort, _host) != 0)
            return;
        verdict = QORBrokerListing::Find(broker, _name, _declaredHost, _ownPort.load());
        broker.Close();
        if (verdict != QORBrokerListing::kNotListed)
            break;
    }
    if (verdict == QORBrokerListing::kUnknown)
        return;
    int before = _listingStatus.exchange(verdict == QORBrokerListing::kListed ? kListed : kNotListed);
    if (verdict == QORBrokerListing::kNotListed && before != kNotListed)
        ReportNotListed(brokerPort);
}

void QORVRDaemon::ReportNotListed(int brokerPort) const
{
    char broker[160];
    if (QORFormatHostPort(_host, brokerPort, broker, sizeof broker) != 0)
        CopyText(broker, sizeof broker, _host);
    char sender[96] = "";
    if (_senderAddress[0])
        std::snprintf(sender, sizeof sender, " %s as the broker sees it", _senderAddress);
    char line[512];
    std::snprintf(line, sizeof line,
                  "The broker at %s does not list the daemon \"%s\": the declared host \"%s\" does not name its "
                  "address%s; declare one that the broker and the hosts reach with --advertise HOST.",
                  broker, _name, _declaredHost, sender);
    QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, line);
}

void QORVRDaemon::MainLoop()
{
    BeginLoop();
    Declare(0);
    if (!_connector)
        return;
    // Serving nobody helps nobody: the cause is traced, the loop ends.
    if (_listingStatus.load() == kNotListed) {
        EndLoop();
        return;
    }
    QORVRDaemonHub hub(_connector.get());
    if (!hub.Start()) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Unable to accept connection.");
        return;
    }
    _hub = &hub;
    bool ended = false;
    {
        // Gone before the undeclaration, so that it cannot declare again after it.
        QORVRRedeclarer redeclarer(GetDeclarationPeriod(), [this] { SendDeclaration(0, true); });
        ended = ServeThroughHub(hub);
    }
    _hub = nullptr;
    hub.Stop();
    if (ended)
        EndLoop();
}

// The loop's thread runs the driver's code when the hub asks for it, and
// after each client is over asks ContinueLoop, as the one-client loop did.
// True when the loop is to end with EndLoop, false when the listener broke.
bool QORVRDaemon::ServeThroughHub(QORVRDaemonHub& hub)
{
    // Bounds how long a stop request that reached no client takes to be seen.
    constexpr int kStopCheckMs = 100;
    for (;;) {
        // A stop requested while the daemon was declaring (before a stopper
        // could reach its port) must not leave it waiting for a client.
        if (IsStopRequested() || _listingStatus.load() == kNotListed)
            return true;
        QORVRDaemonHub::Work work = hub.WaitForWork(kStopCheckMs);
        if (work.failed) {
            QORVRDaemonTrace().TraPutLN(QORTraceLevel::Error, "Unable to accept connection.");
            return false;
        }
        if (work.enumerate)
            RunDriverSession(hub, false);
        RunPings(work.pings);
        if (work.stream)
            RunDriverSession(hub, true);
        for (int client = 0; client < work.servedClients; ++client) {
            if (ContinueLoop() == 0)
                return true;
        }
    }
}

void QORVRDaemon::RunDriverSession(QORVRDaemonHub& hub, bool forStream)
{
    QORInProcessTransport* session = hub.OpenDriverSession(forStream);
    if (!session)
        return;
    _client.reset();
    _client = std::make_unique<QORSockets>();
    _client->AdoptTransport(session);
    std::strcpy(_clientIdentity, "ORVIX");
    if (forStream)
        BeginEvents();
    else
        EnumerateEvents();
    // The end of the session, and its last buffered writes, reach the hub.
    _client->Close();
    _client.reset();
}

void QORVRDaemon::RunPings(int count)
{
    if (count <= 0)
        return;
    for (int ping = 0; ping < count; ++ping)
        Ping();
    if (_hub)
        _hub->PingsRun(count);
}

void QORVRDaemon::ServePendingPings()
{
    if (_hub)
        RunPings(_hub->TakePings());
}

int QORVRDaemon::IsStopRequested()
{
    return 0;
}

int QORVRDaemon::ServeClient(QORSockets* client)
{
    if (!client)
        return -1;
    _client.reset(client);
    HandleRequest();
    DrainClient();
    _client->Close();
    _client.reset();
    return 0;
}

void QORVRDaemon::HandleRequest()
{
    _client->SetProtocol(1);
    _client->SetOptions(0);
    *_client >> _clientIdentity;
    if (!QORSharedToken::AdmitPeer(*_client, _clientIdentity, sizeof _clientIdentity))
        return;
    QORVRDaemonTrace().TraPut("Client ID received: ");
    QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, _clientIdentity);
    if (std::strcmp(_clientIdentity, "ORVIX") != 0)
        return;

    QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, "ORVIX connected.");
    char command[64];
    *_client >> command;
    if (_client->HasFailed())
        return;
    if (std::strcmp(command, "EVENT_ENUM") == 0) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, "ORVIX asking for enumeration.");
        EnumerateEvents();
    } else if (std::strcmp(command, "START") == 0) {
        QORVRDaemonTrace().TraPutLN(QORTraceLevel::Info, "ORVIX asking for event sending");
        BeginEvents();
    } else if (std::strcmp(command, "PING") == 0) {
        Ping();
    }
}

// The client's request is over when it closes its end; what it still sends
// is dropped. A failed stream (a silent or broken peer) or the I/O time-out
// in all (a peer that keeps writing) ends the drain too.
void QORVRDaemon::DrainClient()
{
    _client->DrainUntilClosed();
}
