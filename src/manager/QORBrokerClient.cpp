// The host's side of the broker: asking it for the running daemons.

#include "QORBrokerClient.h"

#include "QORBrokerPort.h"
#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSockets.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

QORBrokerClient::QORBrokerClient()
{
    QORSocketLibraryStartup();
    _port = QORResolveBrokerPort(0);
    std::snprintf(_host, sizeof(_host), "%s", QORBrokerClientHost());
    _socket = new QORSockets(-1, nullptr);
    _socket->SetProtocol(1);
}

QORBrokerClient::~QORBrokerClient()
{
    QORSocketLibraryCleanup();
    std::unique_lock<QORResourceLock> guard(_lock);
    delete _socket;
    _socket = nullptr;
}

QORUnicodeString QORBrokerClient::GetBrokerHost()
{
    std::shared_lock<QORResourceLock> guard(_lock);
    return QORUnicodeString(_host);
}

int QORBrokerClient::GetBrokerPort()
{
    std::shared_lock<QORResourceLock> guard(_lock);
    return _port;
}

int QORBrokerClient::Enumerate(void* owner, QORDaemonFoundCallback callback)
{
    if (!_socket || _port == -1)
        return 0;
    if (_socket->Connect(QORPortBits(_port), _host) != 0)
        return 0;
    _socket->SetOptions(0);

    *_socket << "ORVIX";
    char reply[64] = {};
    *_socket >> reply;
    if (std::strcmp(reply, "BEGIN_BROKER_ENUMERATION") != 0) {
        QORVRDaemonTrace().TraPut("QORBrokerClient: Unrecognized command sent by broker: ");
        QORVRDaemonTrace().TraPutLN(reply);
        _socket->Close();
        return 0;
    }
    int complete = ReadDaemonList(owner, callback);
    _socket->Close();
    return complete;
}

// Reads name, host and port per daemon up to the end word. 0 when the list
// breaks off (broker gone, wrong token, time-out): no call is made with the
// remains of a broken entry.
int QORBrokerClient::ReadDaemonList(void* owner, QORDaemonFoundCallback callback)
{
    for (;;) {
        char name[64];
        *_socket >> name;
        if (_socket->HasFailed())
            return 0;
        if (std::strcmp(name, "END_BROKER_ENUMERATION") == 0)
            return 1;
        char host[80];
        int port = 0;
        *_socket >> host;
        *_socket >> port;
        if (_socket->HasFailed())
            return 0;
        if (callback)
            callback(owner, name, host, port);
    }
}
