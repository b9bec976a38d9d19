// The base of device daemons: declaration to the broker, its own port, serving the host.

#include "QORVRDaemon.h"
#include "QORSharedToken.h"

#include "QORBrokerPort.h"
#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"

#include <cstring>

namespace {

void CopyText(char* destination, size_t size, const char* text)
{
    std::strncpy(destination, text ? text : "", size - 1);
    destination[size - 1] = '\0';
}

} // namespace

QORVRDaemon::QORVRDaemon()
{
    _host[0] = '\0';
    _name[0] = '\0';
    _clientIdentity[0] = '\0';
    if (QORSocketLibraryStartup() != 0)
        QORVRDaemonTrace().TraPutLN("Unable to find a usable WinSock DLL");
}

QORVRDaemon::QORVRDaemon(const QORVRDaemon& other) : QORIVRDaemon(other)
{
    CopySettings(other);
    if (QORSocketLibraryStartup() != 0)
        QORVRDaemonTrace().TraPutLN("Unable to find a usable WinSock DLL");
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
    std::memcpy(_clientIdentity, other._clientIdentity, sizeof _clientIdentity);
    _maxFrequency = other._maxFrequency;
    _ownPort = other._ownPort.load();
}

void QORVRDaemon::ReleaseSockets()
{
    delete _connector;
    _connector = nullptr;
    delete _client;
    _client = nullptr;
}

void QORVRDaemon::SetName(const char* name)
{
    CopyText(_name, sizeof _name, name);
}

void QORVRDaemon::SetBrokerHost(const char* host)
{
    CopyText(_host, sizeof _host, host);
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
int QORVRDaemon::OpenOwnPort(int brokerPort)
{
    delete _connector;
    _connector = nullptr;
    for (int tried = 0; tried < kOwnPortTries; ++tried) {
        int own = QORPortBits(brokerPort + 1 + tried);
        delete _connector;
        _connector = new QORSocketConnector(own, 10);
        // Port 0 (past 65535) would bind any port but declare another.
        if (own != 0 && _connector->Declare(nullptr) == 0)
            return own;
    }
    return -1;
}

int QORVRDaemon::Declare(int undeclare)
{
    int port = QORResolveBrokerPort(0);
    if (port == -1)
        return -1;

    QORSockets broker(-1, nullptr);
    broker.SetProtocol(1);
    QORFillDaemonBrokerHost(_host, sizeof _host);
    if (QORSharedToken::ConnectAndProve(broker, port, _host) != 0) {
        QORVRDaemonTrace().TraPutLN("Configuration of the broker socket failed !");
        return -1;
    }
    QORVRDaemonTrace().TraPut("Broker connection succeeded ");
    QORVRDaemonTrace().TraPutLN("Port number : ", port);
    QORVRDaemonTrace().TraPut("Host : ");
    QORVRDaemonTrace().TraPutLN(_host);
    broker.SetOptions(0);

    if (undeclare) {
        broker << "UN_DAEMON" << _name;
    } else {
        int own = OpenOwnPort(port);
        if (own == -1)
            return -1;
        char declaredHost[64];
        QORGetDaemonDeclaredHost(_host, declaredHost, sizeof declaredHost);
        broker << "DAEMON" << _name << declaredHost << own;
        _ownPort = own;
    }

    char answer[64];
    broker >> answer;
    // No answer at all (the broker closed or went silent) is no acceptance.
    if (std::strcmp(answer, "ERROR") == 0 || broker.HasFailed()) {
        QORVRDaemonTrace().TraPutLN("Failed to declare the daemon to the broker.");
        return -1;
    }
    QORVRDaemonTrace().TraPutLN("Daemon declared to the broker.");
    broker.Close();
    return 1;
}

void QORVRDaemon::MainLoop()
{
    BeginLoop();
    Declare(0);
    if (!_connector)
        return;
    for (;;) {
        // A stop requested while the daemon was declaring (before a stopper
        // could reach its port) must not leave it waiting for a client.
        if (IsStopRequested()) {
            EndLoop();
            return;
        }
        QORSockets* client = nullptr;
        if (_connector->Accept(&client) != 0 || !client) {
            delete client;
            QORVRDaemonTrace().TraPutLN("Unable to accept connection.");
            return;
        }
        ServeClient(client);
        if (ContinueLoop() == 0) {
            EndLoop();
            return;
        }
    }
}

int QORVRDaemon::IsStopRequested()
{
    return 0;
}

int QORVRDaemon::ServeClient(QORSockets* client)
{
    if (!client)
        return -1;
    delete _client;
    _client = client;
    HandleRequest();
    DrainClient();
    _client->Close();
    delete _client;
    _client = nullptr;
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
    QORVRDaemonTrace().TraPutLN(_clientIdentity);
    if (std::strcmp(_clientIdentity, "ORVIX") != 0)
        return;

    QORVRDaemonTrace().TraPutLN("ORVIX connected.");
    char command[64];
    *_client >> command;
    if (_client->HasFailed())
        return;
    if (std::strcmp(command, "EVENT_ENUM") == 0) {
        QORVRDaemonTrace().TraPutLN("ORVIX asking for enumeration.");
        EnumerateEvents();
    } else if (std::strcmp(command, "START") == 0) {
        QORVRDaemonTrace().TraPutLN("ORVIX asking for event sending");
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
