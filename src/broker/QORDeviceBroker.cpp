// The device broker: its loop over every client and probe at once.
#include "QORDeviceBroker.h"

#include "QORBrokerPort.h"
#include "QORDaemon.h"
#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSenderCheck.h"
#include "QORSharedToken.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"
#include "QORUtilities.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Clients taken from the queue per turn, so that a flood of connections
// cannot starve the clients already there.
constexpr int kAcceptsPerTurn = 64;
// Descriptors kept for probes, the wake-up and the resolver's own use.
constexpr int kReservedDescriptors = QORDeviceBroker::kMaxProbesInFlight + 16;

bool Equal(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

// The token bytes of a string, as QORSockets writes them.
void AppendString(std::string* bytes, const char* text)
{
    size_t length = std::strlen(text);
    const unsigned char header[5] = {'S', static_cast<unsigned char>(length >> 24),
                                     static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    bytes->append(reinterpret_cast<const char*>(header), sizeof header);
    bytes->append(text, length);
}

void AppendInt(std::string* bytes, int value)
{
    unsigned int bits = static_cast<unsigned int>(value);
    const unsigned char token[5] = {'I', static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    bytes->append(reinterpret_cast<const char*>(token), sizeof token);
}

std::string StringToken(const char* text)
{
    std::string bytes;
    AppendString(&bytes, text);
    return bytes;
}

void Trace(const char* text, const char* detail)
{
    QORVRBrokerTrace().TraPut(text);
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Warning, detail && *detail ? detail : "(no address)");
}

// The soft limit on descriptors, or a large number when there is none.
int DescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1000000)
        return 1000000;
    return static_cast<int>(limit.rlim_cur);
}

long long Earliest(long long a, long long b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

} // namespace

QORDeviceBroker::QORDeviceBroker()
{
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Clients never take the descriptors the probes need: a flood of idle
    // clients must not make every daemon fail its probes.
    int limit = DescriptorLimit();
    int reserve = std::min(kReservedDescriptors, limit / 2);
    _clientCap = std::max(1, std::min(kMaxClients, limit - reserve));
    _probeCap = std::max(1, std::min(kMaxProbesInFlight, reserve - 8));
}

QORDeviceBroker::~QORDeviceBroker()
{
    CloseEverything();
    // The workers go before the wake-up they write to.
    _senderCheck.reset();
    if (_socketLibraryStarted)
        QORSocketLibraryCleanup();
    _client.reset();
    _connector.reset();
    if (_wakeFd >= 0)
        ::close(_wakeFd);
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

    _connector.reset();
    // Every daemon of a machine may declare itself at the same moment (a whole
    // rig starting up); a queue of 10 left the rest to TCP's retransmissions
    // and some of them past their I/O time-out.
    _connector = std::make_unique<QORSocketConnector>(QORPortBits(port), kListenQueue);
    const char* address = *_listenAddress ? _listenAddress : QORDefaultListenAddress();
    if (_connector->DeclareOn(address) != 0) {
        _connector.reset();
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
    if (!_connector)
        result = -1;
    while (result == 0 && _stopState.load() == Serving)
        ServeTurn(true);
    // The loop never serves again: refuse late clients at once instead of
    // leaving them in the backlog until their time-out.
    CloseEverything();
    _connector.reset();
    _stopState = Stopped;
    return result;
}

int QORDeviceBroker::RequestStop()
{
    int expected = Serving;
    _stopState.compare_exchange_strong(expected, StopRequested);
    if (_wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(_wakeFd, &one, sizeof one);
    }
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
    _client.reset(client);
    return 1;
}

void QORDeviceBroker::Dispatch()
{
    ServeClient(_client.release());
}

int QORDeviceBroker::ServeClient(QORSockets* client)
{
    if (!client)
        return -1;
    // The loop drives its own non-blocking descriptor; the socket goes.
    int fd = ::dup(client->GetFileDescriptor());
    delete client;
    if (fd < 0)
        return 0;
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    unsigned long long id = _nextId;
    AdmitClient(fd, QORGetCurrentMilliseconds());
    while (FindConnection(id) && _stopState.load() == Serving)
        ServeTurn(false);
    // A stop request ends the service of this one too.
    if (QORBrokerConnection* left = FindConnection(id))
        left->Finish();
    CloseFinishedConnections();
    return 0;
}

// ---- the loop ----

int QORDeviceBroker::RequestDeadlineMs() const
{
    int ioTimeoutMs = QORSockets::GetIOTimeout();
    return ioTimeoutMs > 0 ? std::min(kRequestDeadlineMs, ioTimeoutMs) : kRequestDeadlineMs;
}

void QORDeviceBroker::ServeTurn(bool accepting)
{
    long long nowMs = QORGetCurrentMilliseconds();
    ScheduleProbes(nowMs);

    std::vector<pollfd> entries;
    entries.push_back({_wakeFd, POLLIN, 0});
    const size_t listenersAt = entries.size();
    const bool listening = accepting && _connector && nowMs >= _acceptPausedUntilMs;
    const int listeners = listening ? _connector->GetListenerCount() : 0;
    for (int i = 0; i < listeners; ++i)
        entries.push_back({_connector->GetListener(i), POLLIN, 0});
    const size_t connectionsAt = entries.size();
    for (const auto& connection : _connections) {
        short events = connection->WantedEvents();
        entries.push_back({events ? connection->GetFileDescriptor() : -1, events, 0});
    }
    const size_t probesAt = entries.size();
    _probes.AddPollEntries(&entries);

    int ready = ::poll(entries.data(), entries.size(), PollTimeoutMs(nowMs));
    nowMs = QORGetCurrentMilliseconds();
    if (ready < 0)
        return; // a signal: the next turn polls again

    if (entries[0].revents) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(_wakeFd, &count, sizeof count);
        CollectSenderChecks();
    }
    std::vector<QORDaemonProbes::Finished> finished;
    _probes.Handle(entries.data() + probesAt, nowMs, &finished);
    _probes.Expire(nowMs, &finished);
    NoteProbeResults(finished, nowMs);

    ServeConnections(entries.data() + connectionsAt, probesAt - connectionsAt, nowMs);
    bool clientWaiting = false;
    for (int i = 0; i < listeners; ++i)
        clientWaiting = clientWaiting || entries[listenersAt + static_cast<size_t>(i)].revents != 0;
    // Those that ended this turn leave room for the new ones.
    CloseFinishedConnections();
    if (clientWaiting)
        AcceptClients(nowMs);
    AnswerEnumerations(nowMs, false);
    CloseFinishedConnections();
}

int QORDeviceBroker::PollTimeoutMs(long long nowMs)
{
    long long nextMs = _probes.NextDeadlineMs();
    for (const auto& connection : _connections)
        nextMs = Earliest(nextMs, connection->GetDeadlineMs());
    for (const PendingEnumeration& enumeration : _pendingEnumerations)
        nextMs = Earliest(nextMs, enumeration.answerByMs);
    if (_acceptPausedUntilMs > nowMs)
        nextMs = Earliest(nextMs, _acceptPausedUntilMs);
    // Failing daemons are probed again on their period; probes that could
    // not start (no room, no descriptor) wait for a probe to end, or retry.
    const bool roomForProbes = static_cast<int>(_probes.Count()) < _probeCap;
    if (_refreshRequestedMs != 0 && roomForProbes)
        nextMs = Earliest(nextMs, _probeRetryAtMs);
    for (QORDaemon* d = _daemons.getFirst(); d && roomForProbes; d = _daemons.getNext())
        if (d->GetFailuresInRow() > 0 && !d->IsBeingProbed())
            nextMs = Earliest(nextMs, std::max(d->GetLastProbeEndMs() + kProbePeriodMs, _probeRetryAtMs));
    if (nextMs < 0)
        return -1;
    return static_cast<int>(std::clamp(nextMs - nowMs, 0LL, 60000LL));
}

void QORDeviceBroker::AcceptClients(long long nowMs)
{
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        int fd = -1;
        int result = _connector->TakeClient(&fd);
        if (result == QORSocketConnector::kAccepted) {
            AdmitClient(fd, nowMs);
            continue;
        }
        if (result != QORSocketConnector::kNoClient)
            // Out of descriptors (or a listener in trouble): the clients stay
            // queued; the others are served meanwhile.
            _acceptPausedUntilMs = nowMs + QORSocketConnector::kOutOfDescriptorsPauseMs;
        return;
    }
}

void QORDeviceBroker::AdmitClient(int fd, long long nowMs)
{
    auto connection = std::make_unique<QORBrokerConnection>(fd, _nextId++, nowMs + RequestDeadlineMs());
    const char* address = connection->GetPeerAddress();
    if (static_cast<int>(_connections.size()) >= _clientCap) {
        Trace("Client refused: too many clients; from ", address);
        return; // closed at once
    }
    if (*address && CountClientsFrom(address) >= kMaxClientsPerAddress) {
        Trace("Client refused: too many clients from ", address);
        return;
    }
    if (QORSharedToken::GetMode() != QORSharedToken::Mode::Off)
        connection->ExpectProof();
    _connections.push_back(std::move(connection));
}

int QORDeviceBroker::CountClientsFrom(const char* address) const
{
    int count = 0;
    for (const auto& connection : _connections)
        if (Equal(connection->GetPeerAddress(), address))
            ++count;
    return count;
}

void QORDeviceBroker::ServeConnections(const pollfd* entries, size_t count, long long nowMs)
{
    for (size_t i = 0; i < count && i < _connections.size(); ++i) {
        QORBrokerConnection* connection = _connections[i].get();
        if (entries[i].fd < 0 || entries[i].fd != connection->GetFileDescriptor())
            continue;
        if (entries[i].revents & (POLLIN | POLLHUP | POLLERR))
            connection->OnReadable();
        if (entries[i].revents & POLLOUT)
            connection->OnWritable();
        if (connection->IsRequestReady())
            DispatchRequest(connection);
    }
    for (const auto& connection : _connections)
        if (nowMs >= connection->GetDeadlineMs() && connection->GetPhase() != QORBrokerConnection::Finished)
            connection->Finish(); // its one deadline: whatever it was doing
}

QORBrokerConnection* QORDeviceBroker::FindConnection(unsigned long long id) const
{
    for (const auto& connection : _connections)
        if (connection->GetId() == id)
            return connection.get();
    return nullptr;
}

void QORDeviceBroker::CloseFinishedConnections()
{
    auto finished = [](const std::unique_ptr<QORBrokerConnection>& connection) {
        return connection->GetPhase() == QORBrokerConnection::Finished;
    };
    _connections.erase(std::remove_if(_connections.begin(), _connections.end(), finished), _connections.end());
    auto gone = [this](const PendingEnumeration& enumeration) { return !FindConnection(enumeration.id); };
    _pendingEnumerations.erase(std::remove_if(_pendingEnumerations.begin(), _pendingEnumerations.end(), gone),
                               _pendingEnumerations.end());
}

void QORDeviceBroker::CloseEverything()
{
    _connections.clear();
    _pendingEnumerations.clear();
    _pendingDeclarations.clear();
    for (QORDaemon* d = _daemons.getFirst(); d; d = _daemons.getNext())
        _probes.Cancel(d);
}

// ---- requests ----

void QORDeviceBroker::DispatchRequest(QORBrokerConnection* connection)
{
    // A peer's right to ask, before any request is acted on.
    if (!connection->IsProven() && QORSharedToken::GetMode() != QORSharedToken::Mode::Off) {
        Authenticate(connection);
        return;
    }
    connection->MarkWaiting();
    _current = connection;
    std::snprintf(_message, sizeof _message, "%s", connection->GetRequest().GetWord());
    QORVRBrokerTrace().TraPut("Client ID: ");
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, _message);
    if (Equal(_message, "DAEMON"))
        OnDaemonDeclaration(0);
    else if (Equal(_message, "ORVIX"))
        OnEnumerationRequest();
    else if (Equal(_message, "UN_DAEMON"))
        OnDaemonDeclaration(1);
    else if (Equal(_message, "PING"))
        AnswerCurrent("OK");
    else if (Equal(_message, "THREADSTATUS"))
        AnswerCurrent(_threaded == 1 ? "OK" : "ERROR");
    else
        AnswerCurrent("ERROR");
    _current = nullptr;
}

// The authenticated mode's opening, one step per request: "AUTH" and the
// client's nonce are answered with the challenge, the client's proof with
// "OK" (its classic request follows). Anything else is answered "ERROR", as
// a classic first word the broker does not know.
void QORDeviceBroker::Authenticate(QORBrokerConnection* connection)
{
    const QORBrokerRequest& request = connection->GetRequest();
    if (request.GetOpening() == QORBrokerRequest::Proof) {
        if (QORSharedToken::IsClientProof(request.GetAuthText(), connection->GetClientNonce().c_str(),
                                          connection->GetServerNonce())) {
            connection->MarkProven();
            connection->Continue(StringToken("OK"), QORBrokerRequest::Classic);
            return;
        }
    } else if (Equal(request.GetWord(), QORSharedToken::kAuthWord)) {
        std::string serverNonce;
        std::string serverProof;
        if (QORSharedToken::AnswerNonce(request.GetAuthText(), serverNonce, serverProof)) {
            connection->NoteChallenge(request.GetAuthText(), serverNonce);
            connection->Continue(StringToken(QORSharedToken::kAuthWord) + StringToken(serverNonce.c_str()) +
                                     StringToken(serverProof.c_str()),
                                 QORBrokerRequest::Proof);
            return;
        }
    }
    Trace("Client refused: it did not prove it holds the token; from ", connection->GetPeerAddress());
    connection->Answer(StringToken("ERROR"));
}

void QORDeviceBroker::AnswerCurrent(const char* answer)
{
    if (_current)
        _current->Answer(StringToken(answer));
}

void QORDeviceBroker::OnDaemonDeclaration(int undeclare)
{
    if (!_current)
        return;
    if (undeclare == 0)
        Declare();
    else
        Undeclare();
}

void QORDeviceBroker::Declare()
{
    const QORBrokerRequest& request = _current->GetRequest();
    const char* sender = _current->GetPeerAddress();
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, "Daemon declaration");
    if (FindRecord(request.GetName(), request.GetHost(), request.GetPort()) || RefusesDeclaration(request, sender)) {
        AnswerCurrent("OK");
        return;
    }
    if (!_senderCheck)
        _senderCheck = std::make_unique<QORSenderCheck>(_wakeFd, RequestDeadlineMs());
    const unsigned long long id = _current->GetId();
    if (!_senderCheck->Submit(id, request.GetHost(), sender)) {
        Trace("Daemon declaration refused: too many declarations being checked; from ", sender);
        AnswerCurrent("OK");
        return;
    }
    // Answered once the check is done (CollectSenderChecks).
    _pendingDeclarations.push_back({id, request.GetName(), request.GetHost(), request.GetPort(), sender});
}

// A declaration that cannot be what a daemon meant, or one more than the
// caps allow: refused with a trace line saying why.
bool QORDeviceBroker::RefusesDeclaration(const QORBrokerRequest& request, const char* sender)
{
    const char* why = nullptr;
    if (!request.IsNameClean())
        why = "Daemon declaration refused: the name holds a NUL or a control character; from ";
    else if (!request.IsHostClean())
        why = "Daemon declaration refused: the host holds a NUL or a control character; from ";
    else if (request.GetPort() < 1 || request.GetPort() > 65535)
        why = "Daemon declaration refused: the port is outside 1-65535; from ";
    else if (!*sender)
        why = "Daemon declaration ignored: the host does not name the sender ";
    else if (CountRecordsFrom(sender) >= kMaxRecordsPerAddress)
        why = "Daemon declaration refused: too many records of this address; from ";
    else if (_daemons.getSize() >= kMaxRecords)
        why = "Daemon declaration refused: the list is full; from ";
    if (why)
        Trace(why, sender);
    return why != nullptr;
}

void QORDeviceBroker::CollectSenderChecks()
{
    if (!_senderCheck)
        return;
    for (const QORSenderCheck::Result& result : _senderCheck->Collect()) {
        auto found = std::find_if(_pendingDeclarations.begin(), _pendingDeclarations.end(),
                                  [&](const PendingDeclaration& pending) { return pending.id == result.id; });
        if (found == _pendingDeclarations.end())
            continue;
        PendingDeclaration declaration = *found;
        _pendingDeclarations.erase(found);
        if (!result.checked)
            Trace("Daemon declaration refused: its sender could not be checked in time; from ",
                  declaration.sender.c_str());
        else if (result.namesSender)
            AddCheckedDeclaration(declaration, result.addresses);
        else
            Trace("Daemon declaration ignored: the host does not name the sender ", declaration.sender.c_str());
        if (QORBrokerConnection* connection = FindConnection(declaration.id))
            connection->Answer(StringToken("OK"));
    }
}

void QORDeviceBroker::AddCheckedDeclaration(const PendingDeclaration& declaration,
                                            const std::vector<std::string>& addresses)
{
    // Others may have come while this one was checked.
    if (FindRecord(declaration.name.c_str(), declaration.host.c_str(), declaration.port))
        return;
    if (CountRecordsFrom(declaration.sender.c_str()) >= kMaxRecordsPerAddress || _daemons.getSize() >= kMaxRecords) {
        Trace("Daemon declaration refused: too many records; from ", declaration.sender.c_str());
        return;
    }
    auto* record =
        new QORDaemon(declaration.name.c_str(), declaration.host.c_str(), declaration.port, declaration.sender.c_str());
    record->SetProbeAddresses(addresses);
    _daemons.addElement(record);
}

void QORDeviceBroker::Undeclare()
{
    const QORBrokerRequest& request = _current->GetRequest();
    const char* sender = _current->GetPeerAddress();
    QORVRBrokerTrace().TraPutLN(QORTraceLevel::Info, "Daemon undeclaration");
    // Only the address that declared a record may take it away; a name cut
    // at a NUL names no stored record.
    if (request.IsNameClean() && *sender) {
        QORDaemon* found = _daemons.getFirst();
        while (found && !(Equal(found->GetName(), request.GetName()) && Equal(found->GetDeclarer(), sender)))
            found = _daemons.getNext();
        if (found)
            RemoveRecord(found);
    }
    AnswerCurrent("OK");
}

QORDaemon* QORDeviceBroker::FindRecord(const char* name, const char* host, int port)
{
    QORDaemon* found = _daemons.getFirst();
    while (found && !(Equal(found->GetName(), name) && Equal(found->GetHost(), host) && found->GetPort() == port))
        found = _daemons.getNext();
    return found;
}

int QORDeviceBroker::CountRecordsFrom(const char* address)
{
    int count = 0;
    for (QORDaemon* d = _daemons.getFirst(); d; d = _daemons.getNext())
        if (Equal(d->GetDeclarer(), address))
            ++count;
    return count;
}

void QORDeviceBroker::RemoveRecord(QORDaemon* record)
{
    _probes.Cancel(record);
    QORDaemon* d = _daemons.getFirst();
    while (d && d != record)
        d = _daemons.getNext();
    if (d)
        _daemons.removeCurrent();
}

// ---- probes and enumerations ----

void QORDeviceBroker::OnEnumerationRequest()
{
    if (!_current)
        return;
    long long nowMs = QORGetCurrentMilliseconds();
    if (_refreshRequestedMs == 0)
        _refreshRequestedMs = nowMs;
    ScheduleProbes(nowMs);
    if (ProbesAreDone()) {
        _current->Answer(EnumerationBytes());
        return;
    }
    // The answer waits for the probes in flight, which run in parallel and
    // end within their time-out: at most one probe period, and well within
    // the client's deadline.
    long long leftMs = _current->GetDeadlineMs() - nowMs;
    _pendingEnumerations.push_back({_current->GetId(), nowMs + std::min<long long>(kProbePeriodMs, leftMs / 2)});
}

void QORDeviceBroker::AnswerEnumerations(long long nowMs, bool force)
{
    if (_pendingEnumerations.empty())
        return;
    const bool known = ProbesAreDone();
    std::string bytes;
    for (auto it = _pendingEnumerations.begin(); it != _pendingEnumerations.end();) {
        if (!(force || known || nowMs >= it->answerByMs)) {
            ++it;
            continue;
        }
        if (bytes.empty())
            bytes = EnumerationBytes();
        if (QORBrokerConnection* connection = FindConnection(it->id))
            connection->Answer(bytes);
        it = _pendingEnumerations.erase(it);
    }
}

// No probe in flight, and none an enumeration asked for still to start.
bool QORDeviceBroker::ProbesAreDone() const
{
    return _probes.Count() == 0 && _refreshRequestedMs == 0;
}

std::string QORDeviceBroker::EnumerationBytes()
{
    std::string bytes;
    AppendString(&bytes, "BEGIN_BROKER_ENUMERATION");
    for (QORDaemon* d = _daemons.getFirst(); d; d = _daemons.getNext()) {
        if (!d->IsListed())
            continue;
        AppendString(&bytes, d->GetName());
        AppendString(&bytes, d->GetHost());
        AppendInt(&bytes, d->GetPort());
    }
    AppendString(&bytes, "END_BROKER_ENUMERATION");
    return bytes;
}

// Which daemons to probe now: every one not probed since an enumeration
// asked (one probe in flight per daemon, however many ask; the probes of a
// daemon that ended after the request are its answer); the failing ones
// every period,
// so that their lease runs out without anyone asking.
void QORDeviceBroker::ScheduleProbes(long long nowMs)
{
    std::vector<QORDaemonProbes::Finished> finished;
    if (nowMs < _probeRetryAtMs)
        return;
    bool allStarted = true;
    for (QORDaemon* d = _daemons.getFirst(); d; d = _daemons.getNext()) {
        if (d->IsBeingProbed())
            continue;
        bool due = d->HasBeenProbed() && nowMs - d->GetLastProbeEndMs() >= kProbePeriodMs;
        // A probe that ended in the very millisecond of the request may have
        // started before what the request must see (a daemon killed just now).
        bool stale = _refreshRequestedMs != 0 && d->GetLastProbeEndMs() <= _refreshRequestedMs;
        bool wanted = stale || (d->GetFailuresInRow() > 0 && due);
        if (!wanted)
            continue;
        if (static_cast<int>(_probes.Count()) >= _probeCap) {
            allStarted = false;
            break;
        }
        if (!_probes.Start(d, nowMs, &finished)) {
            // Out of descriptors: the broker's shortage, not the daemon's.
            _probeRetryAtMs = nowMs + QORSocketConnector::kOutOfDescriptorsPauseMs;
            allStarted = false;
            break;
        }
    }
    if (allStarted)
        _refreshRequestedMs = 0;
    NoteProbeResults(finished, nowMs);
}

void QORDeviceBroker::NoteProbeResults(std::vector<QORDaemonProbes::Finished>& finished, long long nowMs)
{
    for (const QORDaemonProbes::Finished& result : finished) {
        QORDaemon* d = result.daemon;
        if (result.answered) {
            d->ProbeAnswered(nowMs);
            continue;
        }
        d->ProbeFailed(nowMs, result.refused);
        if (!d->HasLostLease(kFailedProbesToDrop, kLeaseMs))
            continue;
        char line[200];
        std::snprintf(line, sizeof line, "Daemon dropped after %d failed probes: %s at %s port %d",
                      d->GetFailuresInRow(), d->GetName(), d->GetHost(), d->GetPort());
        QORVRBrokerTrace().TraPutLN(QORTraceLevel::Warning, line);
        RemoveRecord(d);
    }
    finished.clear();
}
