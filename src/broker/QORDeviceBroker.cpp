// The broker: listens at the broker port, keeps the daemons declared, answers the host's enumeration.

#include "QORDeviceBroker.h"

#include "QORBrokerPort.h"
#include "QORDaemon.h"
#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

// Enough for a name of both IP families on a few interfaces; the rest of a
// longer answer is not looked at, which keeps the check's cost bounded.
constexpr int kMaxHostAddresses = 16;

bool Equal(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

bool Contains(const QORAddressText* addresses, int count, const char* address)
{
    for (int i = 0; i < count; ++i)
        if (Equal(addresses[i], address))
            return true;
    return false;
}

} // namespace

QORDeviceBroker::QORDeviceBroker() = default;

QORDeviceBroker::~QORDeviceBroker()
{
    if (_socketLibraryStarted)
        QORSocketLibraryCleanup();
    delete _client;
    _client = nullptr;
    delete _connector;
    _connector = nullptr;
}

int QORDeviceBroker::Initialize()
{
    if (!_socketLibraryStarted) {
        if (QORSocketLibraryStartup() != 0)
            QORVRBrokerTrace().TraPutLN(QORTraceLevel::Error, "Unable to find a usable WinSock DLL");
        _socketLibraryStarted = true;
    }

    int port = QORResolveBrokerPort(1);
    if (port == -1)
        return -1;

    StopListening();
    // Every daemon of a machine may declare itself at the same moment (a whole
    // rig starting up); a queue of 10 left the rest to TCP's retransmissions
    // and some of them past their I/O time-out.
    _connector = new QORSocketConnector(QORPortBits(port), kListenQueue);
    const char* address = *_listenAddress ? _listenAddress : QORDefaultListenAddress();
    if (_connector->DeclareOn(address) != 0) {
        StopListening();
        return -1;
    }

    _port = _connector->GetPort();
    QORVRBrokerPort = _port;
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, "Starting broker. Port number= ", _port);
    QORVRBrokerTrace().TraPut("Broker listening on ");
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, QORIsEveryAddress(address) ? "every address" : address);
    return 0;
}

void QORDeviceBroker::SetListenAddress(const char* address)
{
    std::snprintf(_listenAddress, sizeof _listenAddress, "%s", address ? address : "");
}

int QORDeviceBroker::Run()
{
    int result = 0;
    if (_stopState.load() == Serving) {
        do {
            if (GetVRMessage() != 1) {
                result = -1;
                break;
            }
            Dispatch();
        } while (_stopState.load() == Serving);
    }
    // The loop never serves again: refuse late clients at once instead of
    // leaving them in the backlog until their time-out.
    StopListening();
    _stopState = Stopped;
    return result;
}

int QORDeviceBroker::RequestStop()
{
    int expected = Serving;
    _stopState.compare_exchange_strong(expected, StopRequested);
    return expected;
}

int QORDeviceBroker::SendStopRequest(int port, const char* host)
{
    QORSockets socket(-1, nullptr);
    socket.SetProtocol(1);
    if (socket.Connect(QORPortBits(port), host) != 0)
        return -1;
    socket << "STOP";
    char answer[64];
    socket >> answer;
    socket.Close();
    return Equal(answer, "ERROR") ? 0 : 1;
}

int QORDeviceBroker::GetVRMessage()
{
    if (!_connector)
        return -1;
    QORSockets* client = nullptr;
    if (_connector->Accept(&client) != 0 || !client)
        return -1;
    TakeClient(client);
    return 1;
}

int QORDeviceBroker::ServeClient(QORSockets* client)
{
    if (!client)
        return -1;
    TakeClient(client);
    Dispatch();
    return 0;
}

void QORDeviceBroker::TakeClient(QORSockets* client)
{
    delete _client;
    _client = client;
    _client->SetProtocol(1);
    _client->GetPeerAddress(_clientAddress);
    *_client >> _message;
    QORVRBrokerTrace().TraPut("Client ID: ");
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, _message);
}

void QORDeviceBroker::Dispatch()
{
    if (Equal(_message, "DAEMON"))
        OnDaemonDeclaration(0);
    else if (Equal(_message, "ORVIX"))
        OnEnumerationRequest();
    else if (Equal(_message, "UN_DAEMON"))
        OnDaemonDeclaration(1);
    else if (Equal(_message, "PING"))
        AnswerClient("OK");
    else if (Equal(_message, "THREADSTATUS"))
        AnswerClient(_threaded == 1 ? "OK" : "ERROR");
    else
        AnswerClient("ERROR");

    DrainAndCloseClient();
}

void QORDeviceBroker::AnswerClient(const char* answer)
{
    if (_client)
        *_client << answer;
}

void QORDeviceBroker::DrainAndCloseClient()
{
    if (!_client)
        return;
    // The request is over when the client closes. A failed stream, the I/O
    // time-out in all, or a stop request ends the drain, so that neither a
    // silent client nor one that keeps writing can hold the loop.
    _client->DrainUntilClosed([this] { return _stopState.load() == Serving; });
    _client->Close();
    delete _client;
    _client = nullptr;
}

void QORDeviceBroker::OnDaemonDeclaration(int undeclare)
{
    if (!_client)
        return;

    char name[64];
    *_client >> name;
    if (undeclare == 0) {
        char host[80];
        int port = 0;
        *_client >> host >> port;
        // A declaration cut short lists nothing: its texts and port are not
        // what the daemon meant.
        if (_client->HasFailed())
            return;
        QORDaemon* found = _daemons.getFirst();
        while (found && !(Equal(found->GetName(), name) && Equal(found->GetHost(), host) && found->GetPort() == port))
            found = _daemons.getNext();
        QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, "Daemon declaration");
        if (!found) {
            if (DeclaredHostNamesClient(host)) {
                _daemons.addElement(new QORDaemon(name, host, port, _clientAddress));
            } else {
                QORVRBrokerTrace().TraPut("Daemon declaration ignored: the host does not name the sender ");
                QORVRBrokerTrace().TraPutLN(QORTraceLevel::Warning, *_clientAddress ? _clientAddress : "(no address)");
            }
        }
    } else {
        if (_client->HasFailed())
            return;
        // Only the address that declared a record may take it away.
        QORDaemon* found = _daemons.getFirst();
        while (found && !(Equal(found->GetName(), name) && *_clientAddress && Equal(found->GetDeclarer(), _clientAddress)))
            found = _daemons.getNext();
        QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, "Daemon undeclaration");
        if (found)
            _daemons.removeCurrent();
    }
    AnswerClient("OK");
}

// Whether the declared host is where the declaration came from, so that no
// peer can list a daemon at someone else's address (the host would connect
// there and trust what it sends). Costs at most two look-ups.
bool QORDeviceBroker::DeclaredHostNamesClient(const char* host) const
{
    if (!*_clientAddress)
        return false;
    QORAddressText addresses[kMaxHostAddresses];
    if (!QORIsLoopbackAddress(_clientAddress)) {
        int count = QORGetHostAddresses(host, addresses, kMaxHostAddresses);
        return Contains(addresses, count, _clientAddress);
    }

    // A peer on this machine may name this machine in any way.
    char ownName[256];
    bool hasOwnName = QORGetHostName(ownName, sizeof ownName) == 0 && *ownName;
    if (hasOwnName && ::strcasecmp(host, ownName) == 0)
        return true;
    int count = QORGetHostAddresses(host, addresses, kMaxHostAddresses);
    for (int i = 0; i < count; ++i)
        if (QORIsLoopbackAddress(addresses[i]))
            return true;
    if (count == 0 || !hasOwnName)
        return false;
    QORAddressText ownAddresses[kMaxHostAddresses];
    int ownCount = QORGetHostAddresses(ownName, ownAddresses, kMaxHostAddresses);
    for (int i = 0; i < count; ++i)
        if (Contains(ownAddresses, ownCount, addresses[i]))
            return true;
    return false;
}

void QORDeviceBroker::ProbeDaemons()
{
    QORDaemon* daemon = _daemons.getFirst();
    while (daemon) {
        QORSockets probe(-1, nullptr);
        if (probe.Connect(QORPortBits(daemon->GetPort()), daemon->GetHost()) != 0) {
            // The cursor rests on the record before the removed one, or on
            // the new first record: either way the sweep goes on with the
            // record that followed.
            QORDaemon* following = daemon->GetNext();
            _daemons.removeCurrent();
            daemon = _daemons.getCurrent() == following ? following : _daemons.getNext();
            continue;
        }
        probe.SetProtocol(1);
        probe << "PING";
        probe.Close();
        daemon = _daemons.getNext();
    }
}

void QORDeviceBroker::OnEnumerationRequest()
{
    ProbeDaemons();
    if (!_client)
        return;
    *_client << "BEGIN_BROKER_ENUMERATION";
    for (QORDaemon* daemon = _daemons.getFirst(); daemon; daemon = _daemons.getNext())
        *_client << daemon->GetName() << daemon->GetHost() << daemon->GetPort();
    *_client << "END_BROKER_ENUMERATION";
}

void QORDeviceBroker::StopListening()
{
    delete _connector;
    _connector = nullptr;
}
