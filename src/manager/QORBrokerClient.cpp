// The host's side of the broker: asking it for the running daemons.

#include "QORBrokerClient.h"
#include "QORSharedToken.h"

#include "QORBrokerPort.h"
#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSockets.h"

#include "QORSocketCalls.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

// Asks the broker over one reused socket which daemons run and passes each to a callback on the
// calling thread. The constructor resolves port and host once; an enumeration then connects, sends
// a request word, checks the reply word and reads entries until the end word. One mutex is held
// for a whole enumeration, while a second, held only briefly, guards the cancel flag and the live
// descriptor, so another thread can cancel during a blocking read.
QORBrokerClient::QORBrokerClient()
{
    QORSocketLibraryStartup();
    _port = QORResolveBrokerClientPort();
    QORResolveBrokerClientHost(_host, sizeof(_host));
    _socket = std::make_unique<QORSockets>(-1, nullptr);
    _socket->SetProtocol(1);
}

QORBrokerClient::~QORBrokerClient()
{
    QORSocketLibraryCleanup();
    std::unique_lock<QORResourceLock> guard(_lock);
    _socket.reset();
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
    return EnumerateBounded(owner, callback, -1) == ListComplete ? 1 : 0;
}

void QORBrokerClient::CancelEnumeration()
{
    std::lock_guard<std::mutex> guard(_cancelMutex);
    _cancelled = true;
    // Shut down rather than closed: a blocked read ends, but the descriptor stays with the
    // enumerating thread, which closes it.
    if (_activeFd >= 0)
        QORShutdownSocket(_activeFd, true);
}

void QORBrokerClient::ResetCancel()
{
    std::lock_guard<std::mutex> guard(_cancelMutex);
    _cancelled = false;
}

const char* QORBrokerClient::GetConnectFailText() const
{
    const int error = _connectErrno.load(std::memory_order_relaxed);
    return error != 0 ? QORSocketErrorText(error) : "";
}

int QORBrokerClient::EnumerateBounded(void* owner, QORDaemonFoundCallback callback, int maxDaemons)
{
    // Held while the callbacks run too, so a callback must not start another enumeration on this
    // object; it may cancel this one.
    std::lock_guard<std::mutex> turn(_enumerationMutex);
    if (!_socket || _port == -1)
        return NoBroker;
    const bool connected = QORSharedToken::ConnectAndProve(*_socket, QORPortBits(_port), _host) == 0;
    _connectErrno.store(connected ? 0 : _socket->GetFailErrno(), std::memory_order_relaxed);
    if (!connected)
        return NoBroker;
    {
        std::lock_guard<std::mutex> guard(_cancelMutex);
        // Flag test and descriptor publication share one lock: a cancel is either seen here or
        // finds the descriptor to shut down.
        if (_cancelled) {
            _socket->Close();
            return NoBroker;
        }
        _activeFd = _socket->GetFileDescriptor();
    }
    const int result = ReadDaemonReply(owner, callback, maxDaemons);
    // The descriptor is withdrawn before the close, under the lock, so a canceller cannot shut
    // down a number the system has since reused.
    std::lock_guard<std::mutex> guard(_cancelMutex);
    _activeFd = -1;
    _socket->Close();
    return result;
}

int QORBrokerClient::ReadDaemonReply(void* owner, QORDaemonFoundCallback callback, int maxDaemons)
{
    _socket->SetOptions(0);

    *_socket << "ORVIX";
    char reply[64] = {};
    *_socket >> reply;
    if (std::strcmp(reply, "BEGIN_BROKER_ENUMERATION") != 0) {
        QORVRDaemonTrace().TraPut("QORBrokerClient: Unrecognized command sent by broker: ");
        QORVRDaemonTrace().TraPutLN(reply);
        return ListBroken;
    }
    return ReadDaemonList(owner, callback, maxDaemons);
}

// Reads name, host and port per daemon up to the end word. ListBroken when
// the list breaks off (broker gone, wrong token, time-out): no call is made
// with the remains of a broken entry. A negative cap: none.
int QORBrokerClient::ReadDaemonList(void* owner, QORDaemonFoundCallback callback, int maxDaemons)
{
    for (int listed = 0;; ++listed) {
        char name[64];
        *_socket >> name;
        // Tested before the comparison, since a failed read may leave no usable text in name.
        if (_socket->HasFailed())
            return ListBroken;
        if (std::strcmp(name, "END_BROKER_ENUMERATION") == 0)
            return ListComplete;
        // Checked after the end word: with a cap of 2, two daemons give ListComplete, while a
        // third name gives ListTooLong after two callbacks.
        if (maxDaemons >= 0 && listed >= maxDaemons)
            return ListTooLong;
        char host[80];
        int port = 0;
        *_socket >> host;
        *_socket >> port;
        if (_socket->HasFailed())
            return ListBroken;
        if (callback)
            callback(owner, name, host, port);
    }
}
