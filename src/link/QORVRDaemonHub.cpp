// The daemon's connection hub: every client on one thread, the driver's records sent from its own.
#include "QORVRDaemonHub.h"

#include "QORSharedToken.h"

#include "QORLinkTrace.h"
#include "QORNetwork.h"
#include "QORSocketConnector.h"
#include "QORSockets.h"
#include "QORUtilities.h"
#include "QORVRHostLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

void Trace(const std::string& line)
{
    QORVRDaemonTrace().TraPutLN(line.c_str());
}

std::string PeerAddressOf(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    QORAddressText text = "";
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        QORFormatAddress(reinterpret_cast<sockaddr*>(&address), text);
    return text;
}

constexpr size_t kMaxHostInput = 2 * (QORSockets::kMaxStringLength + 5);
// A driver that never reads its answers is not followed further than this.
constexpr size_t kMaxDriverOutput = 1u << 18;

} // namespace

QORVRDaemonHub::QORVRDaemonHub(QORSocketConnector* listener) : _listener(listener) {}

QORVRDaemonHub::~QORVRDaemonHub()
{
    Stop();
}

bool QORVRDaemonHub::Start()
{
    if ((_wake.readFd < 0 && QOROpenWakeSocket(&_wake) != 0) || !_listener || _listener->GetListenerCount() == 0)
        return false;
    try {
        _thread = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    _running = true;
    return true;
}

void QORVRDaemonHub::Stop()
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _stopping = true;
    }
    WakeHub();
    if (_thread.joinable())
        _thread.join();
    _running = false;
    {
        std::lock_guard<std::mutex> serving(_serveMutex);
        _hosts.clear();
        _relayHost = nullptr;
        // A session still open reads its end and writes no more.
        _session = kNoSession;
        _driverOutput.clear();
    }
    _driverAnswered.notify_all();
    QORCloseWakeSocket(&_wake);
}

void QORVRDaemonHub::WakeHub()
{
    QORWake(_wake);
}

QORVRDaemonHub::Work QORVRDaemonHub::WaitForWork(int milliseconds)
{
    std::unique_lock<std::mutex> guard(_mutex);
    auto hasWork = [this] {
        return _work.enumerate || _work.stream || _work.pings > 0 || _work.servedClients > 0 || _work.failed;
    };
    _workChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), hasWork);
    Work taken = _work;
    _work = Work{};
    // A failed listener stays failed.
    _work.failed = taken.failed;
    return taken;
}

QORInProcessTransport* QORVRDaemonHub::OpenDriverSession(bool forStream)
{
    std::lock_guard<std::mutex> serving(_serveMutex);
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_stopping || !_running)
            return nullptr;
    }
    if (_session != kNoSession)
        return nullptr;
    const long long nowMs = QORGetCurrentMilliseconds();
    BeginDriverSession(forStream, nowMs);
    WakeHubWhenNeeded(nowMs);
    return this;
}

int QORVRDaemonHub::TakePings()
{
    std::lock_guard<std::mutex> guard(_mutex);
    int pings = _work.pings;
    _work.pings = 0;
    return pings;
}

void QORVRDaemonHub::PingsRun(int count)
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _pingsDone += count;
    }
    WakeHub();
}

void QORVRDaemonHub::AskLoop(bool enumerate, bool stream)
{
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _work.enumerate = _work.enumerate || enumerate;
        _work.stream = _work.stream || stream;
    }
    _workChanged.notify_all();
}

// ---- The thread ----

void QORVRDaemonHub::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            if (_stopping)
                break;
        }
        ServeOnce();
    }
    CarryLastRecords();
}

// A classic host may still owe the answer that lets its end marker go, and
// a host with a backlog still has records to take: the hub serves on until
// every end marker is out, for at most kStopLingerMs (or the I/O time-out
// when shorter).
void QORVRDaemonHub::CarryLastRecords()
{
    long long deadlineMs = 0;
    {
        std::lock_guard<std::mutex> serving(_serveMutex);
        const long long nowMs = QORGetCurrentMilliseconds();
        for (const auto& host : _hosts)
            Advance(*host, nowMs);
        deadlineMs = nowMs + std::min<long long>(IOLimitMs(), kStopLingerMs);
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> serving(_serveMutex);
            if (!HasEndMarkersToSend())
                return;
        }
        if (QORGetCurrentMilliseconds() >= deadlineMs)
            return;
        ServeOnce();
    }
}

bool QORVRDaemonHub::HasEndMarkersToSend() const
{
    for (const auto& host : _hosts) {
        const bool markerQueued = host->phase == Host::kStreaming && host->endQueued;
        const bool markerUnsent = host->phase == Host::kEnding && host->outputSent < host->output.size();
        if (markerQueued || markerUnsent)
            return true;
    }
    return false;
}

long long QORVRDaemonHub::IOLimitMs() const
{
    int ioTimeoutMs = QORSockets::GetIOTimeout();
    return ioTimeoutMs > 0 ? ioTimeoutMs : kRequestDeadlineMs;
}

long long QORVRDaemonHub::RequestDeadlineMs(long long nowMs) const
{
    int ioTimeoutMs = QORSockets::GetIOTimeout();
    int limitMs = ioTimeoutMs > 0 ? std::min(ioTimeoutMs, kRequestDeadlineMs) : kRequestDeadlineMs;
    return nowMs + limitMs;
}

int QORVRDaemonHub::NextTimeoutMs(long long nowMs) const
{
    long long next = nowMs + 1000;
    if (_acceptPausedUntilMs > nowMs)
        next = std::min(next, _acceptPausedUntilMs);
    for (const auto& host : _hosts) {
        if (host->deadlineMs != 0)
            next = std::min(next, host->deadlineMs);
        if (host->IsWaitingOnPeer())
            next = std::min(next, host->lastProgressMs + IOLimitMs());
    }
    return int(std::max(0LL, next - nowMs));
}

void QORVRDaemonHub::ServeOnce()
{
    std::unique_lock<std::mutex> serving(_serveMutex);
    long long nowMs = QORGetCurrentMilliseconds();
    std::vector<QORPollEntry> fds;
    fds.push_back({_wake.readFd, POLLIN, 0});
    bool listening = _acceptPausedUntilMs <= nowMs;
    const size_t listeners = size_t(_listener->GetListenerCount());
    for (size_t i = 0; i < listeners; ++i)
        fds.push_back({listening ? _listener->GetListener(int(i)) : -1, POLLIN, 0});
    const size_t firstHost = fds.size();
    for (const auto& host : _hosts) {
        short events = host->input.Size() < kMaxHostInput && !host->peerClosed ? POLLIN : 0;
        host->pollingOutput = !host->output.empty();
        if (host->pollingOutput)
            events |= POLLOUT;
        fds.push_back({host->fd, events, 0});
    }
    // What the driver left since the hosts were last advanced is served first.
    const int timeoutMs = _hubMustLook ? 0 : NextTimeoutMs(nowMs);
    _hubMustLook = false;
    _pollDeadlineMs = nowMs + timeoutMs;
    _hubPolling = true;
    const bool answered = std::exchange(_driverAnswersToTell, false);
    // The driver's writes are served meanwhile.
    serving.unlock();
    // Told once the mutex is free, so that the driver, woken, does not wait
    // for it again.
    if (answered)
        _driverAnswered.notify_all();
    int ready = QORPollSockets(fds.data(), int(fds.size()), timeoutMs);
    const int pollError = ready < 0 ? QORSocketError() : 0;
    serving.lock();
    _hubPolling = false;
    if (ready < 0 && pollError != EINTR)
        return;
    nowMs = QORGetCurrentMilliseconds();
    if (fds[0].revents)
        QORClearWake(_wake);
    bool clientsWaiting = false;
    for (size_t i = 1; i < firstHost; ++i)
        clientsWaiting = clientsWaiting || fds[i].revents != 0;
    // The hosts polled are the first ones of the list; accepted ones come after.
    size_t polled = fds.size() - firstHost;
    for (size_t i = 0; i < polled && i < _hosts.size(); ++i) {
        short revents = fds[firstHost + i].revents;
        ServeHost(*_hosts[i], revents & (POLLIN | POLLHUP | POLLERR), revents & POLLOUT, nowMs);
    }
    for (const auto& host : _hosts) {
        Advance(*host, nowMs);
        CheckDeadlines(*host, nowMs);
    }
    RemoveClosedHosts();
    if (clientsWaiting)
        AcceptClients(nowMs);
}

// ---- Accepting ----

void QORVRDaemonHub::AcceptClients(long long nowMs)
{
    while (AcceptOne(nowMs)) {
    }
}

bool QORVRDaemonHub::AcceptOne(long long nowMs)
{
    int fd = -1;
    int taken = _listener->TakeClient(&fd);
    if (taken == QORSocketConnector::kNoClient)
        return false;
    if (taken == QORSocketConnector::kOutOfDescriptors) {
        // Serving goes on for the clients already in; accepting waits (the
        // connector traced it).
        _acceptPausedUntilMs = nowMs + QORSocketConnector::kOutOfDescriptorsPauseMs;
        return false;
    }
    if (taken != QORSocketConnector::kAccepted) {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _work.failed = true;
        }
        _workChanged.notify_all();
        _acceptPausedUntilMs = nowMs + 60 * 1000;
        return false;
    }
    QORSetSocketOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    QORSockets::WatchPeerLiveness(fd);
    std::string address = PeerAddressOf(fd);
    if (!AdmitsClientFrom(address.c_str())) {
        Trace("Client from " + address + " refused: too many clients.");
        QORCloseSocket(fd);
        return true;
    }
    auto host = std::make_unique<Host>(fd, address.c_str(), nowMs);
    host->deadlineMs = RequestDeadlineMs(nowMs);
    _hosts.push_back(std::move(host));
    return true;
}

bool QORVRDaemonHub::AdmitsClientFrom(const char* address) const
{
    if (_hosts.size() >= size_t(kMaxClients))
        return false;
    size_t fromAddress = 0;
    for (const auto& host : _hosts)
        fromAddress += host->peerAddress == address;
    return fromAddress < size_t(kMaxClientsPerAddress);
}

void QORVRDaemonHub::RemoveClosedHosts()
{
    size_t before = _hosts.size();
    _hosts.erase(std::remove_if(_hosts.begin(), _hosts.end(),
                                [](const std::unique_ptr<Host>& host) { return host->phase == Host::kClosed; }),
                 _hosts.end());
    int served = int(before - _hosts.size());
    if (served > 0) {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _work.servedClients += served;
        }
        _workChanged.notify_all();
    }
}

// ---- Hosts ----

void QORVRDaemonHub::ServeHost(Host& host, bool readable, bool writable, long long nowMs)
{
    if (host.phase == Host::kClosed)
        return;
    if (writable && !host.SendAvailable(nowMs)) {
        DropHost(host, nullptr, nowMs);
        return;
    }
    if (!readable)
        return;
    // A peer that closed its side and is then gone altogether (reset).
    if (host.peerClosed) {
        DropHost(host, nullptr, nowMs);
        return;
    }
    host.ReceiveAvailable(nowMs);
}

void QORVRDaemonHub::Advance(Host& host, long long nowMs)
{
    // A step that moved the host on to another phase lets that phase act now.
    while (host.phase != Host::kClosed) {
        Host::Phase before = host.phase;
        if (!Step(host, nowMs) && host.phase == before)
            break;
    }
    if (host.phase == Host::kClosed)
        return;
    host.ReleaseRecords(nowMs);
    if (!host.output.empty() && !host.SendAvailable(nowMs))
        DropHost(host, nullptr, nowMs);
}

bool QORVRDaemonHub::Step(Host& host, long long nowMs)
{
    switch (host.phase) {
    case Host::kIdentity: return StepIdentity(host, nowMs);
    case Host::kAuthNonce: return StepAuthNonce(host, nowMs);
    case Host::kAuthProof: return StepAuthProof(host, nowMs);
    case Host::kCommand: return StepCommand(host, nowMs);
    case Host::kListing: return StepListing(host, nowMs);
    case Host::kAwaitingKinds:
    case Host::kAwaitingPing: return StepAwaiting(host, nowMs);
    case Host::kAwaitingStream:
        // Nothing is read before the stream begins (a host may have shut
        // its side already and still read the records).
        return false;
    case Host::kStreaming: return StepStreaming(host, nowMs);
    case Host::kEnding: return StepEnding(host, nowMs);
    case Host::kRelaying: return StepRelaying(host, nowMs);
    case Host::kDraining: return StepDraining(host, nowMs);
    case Host::kClosed: return false;
    }
    return false;
}

bool QORVRDaemonHub::StepIdentity(Host& host, long long nowMs)
{
    char identity[128];
    QORVRWireInput::Result result = host.input.TakeString(identity, sizeof identity);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    Trace(std::string("Client ID received: ") + identity);
    if (result != QORVRWireInput::kTaken) {
        EndRequest(host, result, nowMs);
        return false;
    }
    if (!host.admitted && QORSharedToken::GetMode() != QORSharedToken::Mode::Off) {
        if (std::strcmp(identity, QORSharedToken::kAuthWord) != 0) {
            RefuseUnproven(host, nowMs);
            return false;
        }
        host.phase = Host::kAuthNonce;
        return true;
    }
    if (std::strcmp(identity, "ORVIX") != 0) {
        FinishRequest(host, nowMs);
        return false;
    }
    Trace("ORVIX connected.");
    host.phase = Host::kCommand;
    return true;
}

// The token mode: the client's nonce, answered with ours and our proof.
bool QORVRDaemonHub::StepAuthNonce(Host& host, long long nowMs)
{
    char nonce[80];
    QORVRWireInput::Result result = host.input.TakeString(nonce, sizeof nonce);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    std::string proof;
    if (result != QORVRWireInput::kTaken || !QORSharedToken::AnswerNonce(nonce, host.serverNonce, proof)) {
        RefuseUnproven(host, nowMs);
        return false;
    }
    host.clientNonce = nonce;
    QORVRAppendString(&host.output, QORSharedToken::kAuthWord);
    QORVRAppendString(&host.output, host.serverNonce.c_str());
    QORVRAppendString(&host.output, proof.c_str());
    host.phase = Host::kAuthProof;
    return true;
}

// The client's proof: "OK" and the classic request follows, or "ERROR".
bool QORVRDaemonHub::StepAuthProof(Host& host, long long nowMs)
{
    char proof[80];
    QORVRWireInput::Result result = host.input.TakeString(proof, sizeof proof);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    if (result != QORVRWireInput::kTaken ||
        !QORSharedToken::IsClientProof(proof, host.clientNonce.c_str(), host.serverNonce)) {
        RefuseUnproven(host, nowMs);
        return false;
    }
    QORVRAppendString(&host.output, "OK");
    host.admitted = true;
    host.phase = Host::kIdentity;
    return true;
}

// A peer that did not prove it holds the token: "ERROR", and nothing served.
void QORVRDaemonHub::RefuseUnproven(Host& host, long long nowMs)
{
    Trace("Peer refused: it did not prove it holds the token; from " + host.peerAddress);
    QORVRAppendString(&host.output, "ERROR");
    FinishRequest(host, nowMs);
}

bool QORVRDaemonHub::StepCommand(Host& host, long long nowMs)
{
    size_t mark = host.input.Mark();
    char command[64];
    QORVRWireInput::Result result = host.input.TakeString(command, sizeof command);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    if (result != QORVRWireInput::kTaken) {
        EndRequest(host, result, nowMs);
        return false;
    }
    if (!BeginCommand(host, command, nowMs)) {
        // The pipelined stream's window has not come yet: read it all again.
        host.input.Rewind(mark);
        return false;
    }
    return true;
}

// False when the command needs a token that has not come yet.
bool QORVRDaemonHub::BeginCommand(Host& host, const char* command, long long nowMs)
{
    if (std::strcmp(command, "EVENT_ENUM") == 0) {
        Trace("ORVIX asking for enumeration.");
        host.request = Host::kList;
    } else if (std::strcmp(command, "START") == 0) {
        Trace("ORVIX asking for event sending");
        host.request = Host::kStream;
    } else if (std::strcmp(command, "PSTART") == 0) {
        int32_t window = 0;
        QORVRWireInput::Result result = host.input.TakeInt(&window);
        if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
            return false;
        if (result != QORVRWireInput::kTaken || window < 1 || window > 4096) {
            EndRequest(host, QORVRWireInput::kBroken, nowMs);
            return true;
        }
        Trace("ORVIX asking for event sending, pipelined");
        host.request = Host::kPipelinedStream;
        host.pipelined = true;
        host.granted = std::min<int>(window, kMaxPipelineWindow);
        QORVRAppendString(&host.output, "PSTART");
        QORVRAppendInt(&host.output, host.granted);
    } else if (std::strcmp(command, "FEATURES") == 0) {
        QORVRAppendString(&host.output, "FEATURES");
        QORVRAppendString(&host.output, "PIPELINE");
        QORVRAppendString(&host.output, "END_FEATURES");
        FinishRequest(host, nowMs);
        return true;
    } else if (std::strcmp(command, "PING") == 0) {
        {
            std::lock_guard<std::mutex> guard(_mutex);
            _work.pings += 1;
        }
        _workChanged.notify_all();
        host.pingTicket = ++_pingsAsked;
        // While a stream runs the driver takes its pings between records, and
        // a host that holds the stream would hold the ping too: the request
        // is over at once (a ping has no answer), the action follows.
        if (_session == kStreamSession) {
            FinishRequest(host, nowMs);
            return true;
        }
        host.phase = Host::kAwaitingPing;
        return true;
    } else {
        FinishRequest(host, nowMs);
        return true;
    }
    host.phase = Host::kAwaitingKinds;
    if (!_kindsAsked) {
        _kindsAsked = true;
        AskLoop(true, false);
    }
    return true;
}

// Waits for the driver: its kind list, or its ping action.
bool QORVRDaemonHub::StepAwaiting(Host& host, long long nowMs)
{
    if (host.phase == Host::kAwaitingPing) {
        long long done = 0;
        {
            std::lock_guard<std::mutex> guard(_mutex);
            done = _pingsDone;
        }
        if (done < host.pingTicket)
            return false;
        FinishRequest(host, nowMs);
        return false;
    }
    if (!_kindsKnown)
        return false;
    if (host.request == Host::kList) {
        ListKinds(host);
        return true;
    }
    if (_kinds.GetState() == QORVRKindList::kUnreadable && host.pipelined) {
        // A relayed stream carries the driver's own answers: no window there.
        FinishRequest(host, nowMs);
        return false;
    }
    host.references = ReferencesFor(host);
    host.deadlineMs = 0;
    host.phase = Host::kAwaitingStream;
    JoinStream(host, nowMs);
    return true;
}

void QORVRDaemonHub::ListKinds(Host& host)
{
    if (_kinds.GetState() == QORVRKindList::kUnreadable) {
        host.output += _kinds.GetDriverBytes();
        host.phase = Host::kListing;
        host.nextKind = SIZE_MAX;
        return;
    }
    QORVRAppendString(&host.output, "EVENT");
    host.phase = Host::kListing;
    host.nextKind = 0;
    host.givenReferences.clear();
    if (_kinds.GetKinds().empty()) {
        QORVRAppendString(&host.output, "END_EVENT");
        host.nextKind = SIZE_MAX;
        return;
    }
    host.output += _kinds.GetKinds()[0].entryBytes;
}

bool QORVRDaemonHub::StepListing(Host& host, long long nowMs)
{
    const auto& kinds = _kinds.GetKinds();
    if (host.nextKind == SIZE_MAX) {
        FinishRequest(host, nowMs);
        return false;
    }
    int32_t reference = 0;
    QORVRWireInput::Result result = host.input.TakeInt(&reference);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    if (result != QORVRWireInput::kTaken) {
        EndRequest(host, result, nowMs);
        return false;
    }
    host.givenReferences.push_back(reference);
    if (++host.nextKind < kinds.size()) {
        host.output += kinds[host.nextKind].entryBytes;
        return true;
    }
    QORVRAppendString(&host.output, "END_EVENT");
    RecordReferences(host);
    FinishRequest(host, nowMs);
    return false;
}

void QORVRDaemonHub::RecordReferences(const Host& host)
{
    _referencesByAddress[host.peerAddress] = host.givenReferences;
    _latestReferences = host.givenReferences;
    _anyReferences = true;
    // Bounds what many peer addresses can make the daemon keep.
    if (_referencesByAddress.size() > 1024)
        _referencesByAddress.clear();
}

std::vector<int> QORVRDaemonHub::ReferencesFor(const Host& host) const
{
    auto found = _referencesByAddress.find(host.peerAddress);
    if (found != _referencesByAddress.end())
        return found->second;
    return _anyReferences ? _latestReferences : std::vector<int>{};
}

void QORVRDaemonHub::JoinStream(Host& host, long long nowMs)
{
    if (_kinds.GetState() == QORVRKindList::kUnreadable) {
        if (_session == kStreamSession && !_relayHost && !_driverEnding) {
            _relayHost = &host;
            host.phase = Host::kRelaying;
        } else {
            AskForStreamWhenNeeded();
        }
        return;
    }
    if (_session == kStreamSession && !_driverEnding) {
        host.phase = Host::kStreaming;
        host.lastProgressMs = nowMs;
        AnswerDriverWhenReady();
        return;
    }
    AskForStreamWhenNeeded();
}

void QORVRDaemonHub::AskForStreamWhenNeeded()
{
    if (_session != kNoSession || _streamAsked)
        return;
    for (const auto& host : _hosts) {
        if (host->phase == Host::kAwaitingStream) {
            _streamAsked = true;
            AskLoop(false, true);
            return;
        }
    }
}

bool QORVRDaemonHub::StepStreaming(Host& host, long long nowMs)
{
    if (host.streamOver && host.queued.empty() && !host.answerOwed) {
        FinishRequest(host, nowMs);
        return false;
    }
    return host.pipelined ? StepPipelinedAnswer(host, nowMs) : StepClassicAnswer(host, nowMs);
}

// Only "OK" asks for the next record; any other answer ends this host's stream.
bool QORVRDaemonHub::StepClassicAnswer(Host& host, long long nowMs)
{
    if (!host.answerOwed)
        return false;
    char answer[32];
    QORVRWireInput::Result result = host.input.TakeString(answer, sizeof answer);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    if (result != QORVRWireInput::kTaken) {
        DropHost(host, nullptr, nowMs);
        return false;
    }
    host.answerOwed = false;
    if (std::strcmp(answer, "OK") != 0) {
        FinishRequest(host, nowMs);
        return false;
    }
    host.ReleaseRecords(nowMs);
    AnswerDriverWhenReady();
    return true;
}

bool QORVRDaemonHub::StepPipelinedAnswer(Host& host, long long nowMs)
{
    size_t mark = host.input.Mark();
    char word[32];
    QORVRWireInput::Result result = host.input.TakeString(word, sizeof word);
    if (result == QORVRWireInput::kNeedMore) {
        if (host.peerClosed)
            DropHost(host, nullptr, nowMs);
        return false;
    }
    if (result == QORVRWireInput::kBroken) {
        DropHost(host, "a malformed answer", nowMs);
        return false;
    }
    if (std::strcmp(word, "STOP") == 0) {
        FinishRequest(host, nowMs);
        return false;
    }
    int32_t taken = 0;
    result = std::strcmp(word, "ACK") == 0 ? host.input.TakeInt(&taken) : QORVRWireInput::kBroken;
    if (result == QORVRWireInput::kNeedMore) {
        host.input.Rewind(mark);
        if (host.peerClosed)
            DropHost(host, nullptr, nowMs);
        return false;
    }
    if (result == QORVRWireInput::kBroken || taken < 1 || taken > host.inFlight) {
        DropHost(host, "a malformed answer", nowMs);
        return false;
    }
    host.inFlight -= taken;
    host.ReleaseRecords(nowMs);
    AnswerDriverWhenReady();
    return true;
}

// After the end marker: the classic host's one answer; a pipelined host's
// acknowledgements until its STOP.
bool QORVRDaemonHub::StepEnding(Host& host, long long nowMs)
{
    if (host.deadlineMs == 0)
        host.deadlineMs = nowMs + IOLimitMs();
    std::string token;
    QORVRWireInput::Result result = host.input.TakeToken(&token);
    if (result == QORVRWireInput::kNeedMore && !host.peerClosed)
        return false;
    if (result != QORVRWireInput::kTaken) {
        EndRequest(host, result, nowMs);
        return false;
    }
    bool isAck = token.size() == 5 + 3 && std::memcmp(token.data() + 5, "ACK", 3) == 0;
    if (!host.pipelined || !isAck) {
        bool isStop = token.size() == 5 + 4 && std::memcmp(token.data() + 5, "STOP", 4) == 0;
        if (!host.pipelined || isStop) {
            FinishRequest(host, nowMs);
            return false;
        }
    }
    return true;
}

bool QORVRDaemonHub::StepRelaying(Host& host, long long nowMs)
{
    if (host.input.Size() > 0) {
        if (_session != kNoSession && _relayHost == &host)
            SendToDriver(std::string(host.input.Data(), host.input.Size()));
        host.input.Clear();
    }
    // The host's end of stream reaches the driver's reads as it did on the
    // host's own connection; what the driver still writes goes to the host.
    if (host.peerClosed && !host.relayEnded) {
        host.relayEnded = true;
        if (_session != kNoSession && _relayHost == &host)
            EndDriverReads();
    }
    (void)nowMs;
    return false;
}

bool QORVRDaemonHub::StepDraining(Host& host, long long nowMs)
{
    (void)nowMs;
    host.input.Clear();
    if (host.peerClosed && host.output.empty())
        host.Close();
    return false;
}

// A request cut short: a peer gone is drained (it has closed already); a
// broken one is closed at once, as a failed stream ends the drain.
void QORVRDaemonHub::EndRequest(Host& host, QORVRWireInput::Result result, long long nowMs)
{
    if (result == QORVRWireInput::kBroken)
        DropHost(host, nullptr, nowMs);
    else
        FinishRequest(host, nowMs);
}

// The request is over: what the host still sends is dropped until it closes.
void QORVRDaemonHub::FinishRequest(Host& host, long long nowMs)
{
    bool wasStreaming = host.phase == Host::kStreaming || host.phase == Host::kEnding;
    if (wasStreaming)
        TraceStreamOver(host);
    if (_relayHost == &host)
        _relayHost = nullptr;
    host.StartDraining(nowMs, IOLimitMs());
    if (wasStreaming)
        AnswerDriverWhenReady();
}

void QORVRDaemonHub::TraceStreamOver(const Host& host)
{
    Trace("Stream over for the host at " + host.peerAddress + ".");
}

void QORVRDaemonHub::DropHost(Host& host, const char* why, long long nowMs)
{
    (void)nowMs;
    if (why)
        Trace("Host " + host.peerAddress + " dropped: " + why + ".");
    bool wasStreaming = host.phase == Host::kStreaming;
    if (wasStreaming || host.phase == Host::kEnding)
        TraceStreamOver(host);
    if (_relayHost == &host) {
        CutDriverSession();
        _relayHost = nullptr;
    }
    host.Close();
    if (wasStreaming)
        AnswerDriverWhenReady();
}

void QORVRDaemonHub::CheckDeadlines(Host& host, long long nowMs)
{
    if (host.phase == Host::kClosed)
        return;
    if (host.deadlineMs != 0 && nowMs >= host.deadlineMs) {
        if (host.phase == Host::kDraining || host.phase == Host::kEnding)
            host.Close();
        else
            DropHost(host, "no whole request within its time", nowMs);
        return;
    }
    if (host.IsWaitingOnPeer() && nowMs - host.lastProgressMs >= IOLimitMs()) {
        DropHost(host, "no progress within the I/O time-out", nowMs);
        return;
    }
    if (host.queuedBytes > kMaxHostBacklogBytes)
        DropHost(host, "too far behind the stream", nowMs);
}

// ---- The driver ----

// The driver's end of its session: its writes, its reads, its Close. Each
// runs on the driver's thread under _serveMutex, and none blocks under it.

bool QORVRDaemonHub::Send(const unsigned char* bytes, size_t count)
{
    std::lock_guard<std::mutex> serving(_serveMutex);
    if (_session == kNoSession || _driverWritesRefused)
        return false;
    const long long nowMs = QORGetCurrentMilliseconds();
    DriverBytes(reinterpret_cast<const char*>(bytes), count, nowMs);
    WakeHubWhenNeeded(nowMs);
    return true;
}

long QORVRDaemonHub::Receive(unsigned char* buffer, size_t capacity, int waitMs)
{
    std::unique_lock<std::mutex> serving(_serveMutex);
    auto readable = [this] { return !_driverOutput.empty() || DriverReadsEnded(); };
    if (waitMs < 0)
        _driverAnswered.wait(serving, readable);
    else if (waitMs > 0)
        _driverAnswered.wait_for(serving, std::chrono::milliseconds(waitMs), readable);
    if (!_driverOutput.empty()) {
        const size_t count = std::min(capacity, _driverOutput.size());
        std::memcpy(buffer, _driverOutput.data(), count);
        _driverOutput.erase(0, count);
        return long(count);
    }
    return DriverReadsEnded() ? 0 : kNothingYet;
}

void QORVRDaemonHub::EndWrites()
{
    std::lock_guard<std::mutex> serving(_serveMutex);
    if (_session == kNoSession)
        return;
    const long long nowMs = QORGetCurrentMilliseconds();
    DriverSessionOver(nowMs);
    WakeHubWhenNeeded(nowMs);
}

bool QORVRDaemonHub::DriverReadsEnded() const
{
    return _session == kNoSession || _driverReadEnded;
}

void QORVRDaemonHub::BeginDriverSession(bool forStream, long long nowMs)
{
    _driverInput.Clear();
    _driverOutput.clear();
    _driverReadEnded = false;
    _driverWritesRefused = false;
    // The driver writes its first record unanswered.
    _driverCredit = 1;
    _driverEnding = false;
    _session = forStream ? kStreamSession : kEnumerationSession;
    _hubMustLook = true;
    if (!forStream)
        return;
    _streamAsked = false;
    for (const auto& host : _hosts) {
        if (host->phase == Host::kAwaitingStream)
            JoinStream(*host, nowMs);
    }
    // Nobody is left to stream: the driver's first record gets STOP.
}

// On the driver's thread: a host without a backlog gets its bytes at once,
// without blocking; one left with a backlog, or with records left for the
// hub's turn, is followed by the hub's thread, which polls for its room.
void QORVRDaemonHub::SendAtOnce(Host& host, bool hadBacklog, bool leftForTurn, long long nowMs)
{
    if (host.output.empty())
        return;
    // A broken connection is the hub thread's to drop: it alone closes hosts.
    if (!hadBacklog && !leftForTurn && !host.SendAvailable(nowMs)) {
        _hubMustLook = true;
        return;
    }
    if (!host.output.empty() && !host.pollingOutput)
        _hubMustLook = true;
}

// Wakes the hub's thread when it waits in poll and misses what the driver
// left: a host to drop or to advance, a backlog its poll set lacks, or a
// deadline earlier than its time-out. Once per poll at most. Between two
// polls the hub's thread sees the flag and the state before it waits again.
void QORVRDaemonHub::WakeHubWhenNeeded(long long nowMs)
{
    if (!_hubPolling)
        return;
    if (!_hubMustLook && nowMs + NextTimeoutMs(nowMs) >= _pollDeadlineMs)
        return;
    _hubMustLook = false;
    _hubPolling = false;
    WakeHub();
}

// The hub's side of the session writes no more: the driver reads what is
// there, then the end of its session.
void QORVRDaemonHub::EndDriverReads()
{
    _driverReadEnded = true;
    _driverAnswered.notify_all();
}

void QORVRDaemonHub::DriverBytes(const char* bytes, size_t count, long long nowMs)
{
    if (_session == kEnumerationSession) {
        std::string answers;
        _kinds.Feed(bytes, count, &answers);
        if (!answers.empty())
            SendToDriver(answers);
        // No reference will come: the driver's reads end at once.
        if (_kinds.GetState() == QORVRKindList::kUnreadable)
            EndDriverReads();
        return;
    }
    if (_kinds.GetState() != QORVRKindList::kReadable) {
        if (_relayHost) {
            const bool hadBacklog = !_relayHost->output.empty();
            _relayHost->output.append(bytes, count);
            SendAtOnce(*_relayHost, hadBacklog, false, nowMs);
        }
        return;
    }
    if (_driverEnding)
        return;
    _driverInput.Append(bytes, count);
    TakeDriverRecords(nowMs);
}

void QORVRDaemonHub::TakeDriverRecords(long long nowMs)
{
    while (!_driverEnding && _driverInput.Size() >= kQORVRIntTokenSize) {
        size_t mark = _driverInput.Mark();
        int32_t reference = 0;
        if (_driverInput.TakeInt(&reference) != QORVRWireInput::kTaken) {
            Trace("The driver's stream is not made of records: stream ended.");
            EndDriverStream(nowMs);
            return;
        }
        _driverInput.Rewind(mark);
        size_t length = _kinds.RecordLength(reference);
        if (length == 0) {
            // The end marker, or a reference no host can know: either way
            // the hosts' streams end.
            _driverInput.Consume(kQORVRIntTokenSize);
            EndDriverStream(nowMs);
            return;
        }
        if (_driverInput.Size() < length)
            return;
        const char* record = _driverInput.Data();
        if (!_kinds.RecordIsWellFormed(record, length)) {
            _driverInput.Consume(length);
            Trace("The driver's record does not match its kind: stream ended.");
            EndDriverStream(nowMs);
            return;
        }
        FanOut(record, length, ComesBackToBack(), nowMs);
        _driverInput.Consume(length);
        --_driverCredit;
    }
    // Once for all the records of the read: the answers go in one write.
    AnswerDriverWhenReady();
}

// A driver that writes without pause (unpaced) would pay one send per
// record and host: its records are left to the hub's thread, which sends
// each host all that came in one send per turn. A record after a pause (a
// paced stream) goes at once.
bool QORVRDaemonHub::ComesBackToBack()
{
    const auto now = std::chrono::steady_clock::now();
    const bool backToBack = now - _lastDriverRecord < kBackToBack;
    _lastDriverRecord = now;
    return backToBack;
}

void QORVRDaemonHub::FanOut(const char* record, size_t length, bool leftForTurn, long long nowMs)
{
    const int32_t internal = QORVRIntTokenValue(record);
    size_t index = size_t(internal - 1);
    for (const auto& host : _hosts) {
        if (host->phase != Host::kStreaming || host->endQueued || host->streamOver)
            continue;
        int reference = index < host->references.size() ? host->references[index] : internal;
        const bool hadBacklog = !host->output.empty();
        host->QueueRecordAs(record, length, reference, nowMs);
        SendAtOnce(*host, hadBacklog, leftForTurn, nowMs);
        // Past its bound the host is dropped, by the hub's thread.
        if (host->queuedBytes > kMaxHostBacklogBytes)
            _hubMustLook = true;
    }
}

// The end marker to every host still streaming, "STOP" to the driver, whose
// later writes are dropped: its next read sees the end of its session.
void QORVRDaemonHub::EndDriverStream(long long nowMs)
{
    std::string marker;
    QORVRAppendInt(&marker, -1);
    for (const auto& host : _hosts) {
        if (host->phase == Host::kStreaming && !host->endQueued && !host->streamOver) {
            const bool hadBacklog = !host->output.empty();
            host->QueueRecord(marker);
            host->ReleaseRecords(nowMs);
            SendAtOnce(*host, hadBacklog, false, nowMs);
        }
    }
    // The hosts that took their marker wait for their last answer now.
    _hubMustLook = true;
    _driverEnding = true;
    _driverCredit = 0;
    _driverInput.Clear();
    std::string stop;
    QORVRAppendString(&stop, "STOP");
    SendToDriver(stop);
    CutDriverSession();
}

// The driver reads what was sent, then the end of its session; its writes
// fail from now on, as they did on a host's connection that was gone.
void QORVRDaemonHub::CutDriverSession()
{
    _driverWritesRefused = true;
    EndDriverReads();
}

// The driver's records are answered "OK" ahead, as many as the roomiest
// host can still take (at most kMaxDriverLead), so the driver writes the
// next records while the hub carries the last ones: the stream goes at the
// pace of the fastest host, no slower host holds it, and nothing waits here
// beyond a host's room. The answers go in batches, half the lead at a time.
// "STOP" when no host streams any more: the driver's stream ends at its next
// record, as when that record had got the STOP.
void QORVRDaemonHub::AnswerDriverWhenReady()
{
    if (_session != kStreamSession || _driverEnding)
        return;
    bool anyStreaming = false;
    int room = 0;
    for (const auto& host : _hosts) {
        if (host->phase != Host::kStreaming || host->endQueued || host->streamOver)
            continue;
        anyStreaming = true;
        room = std::max(room, host->RoomForRecords());
    }
    std::string answer;
    if (!anyStreaming) {
        QORVRAppendString(&answer, "STOP");
        _driverEnding = true;
        _driverInput.Clear();
        _driverCredit = 0;
        SendToDriver(answer);
        CutDriverSession();
        return;
    }
    const int target = std::min(room, kMaxDriverLead);
    if (_driverCredit >= target || _driverCredit > target / 2)
        return;
    for (; _driverCredit < target; ++_driverCredit)
        QORVRAppendString(&answer, "OK");
    SendToDriver(answer);
}

void QORVRDaemonHub::SendToDriver(const std::string& bytes)
{
    if (DriverReadsEnded() || bytes.empty())
        return;
    _driverOutput += bytes;
    if (_driverOutput.size() > kMaxDriverOutput)
        _driverOutput.clear();
    // The driver's own calls need no telling; the hub's thread tells it when
    // it lets the mutex go.
    _driverAnswersToTell = true;
}

// The driver closed its end. The hosts move on (to their lists, their
// streams' ends) on the hub's thread, which alone closes them.
void QORVRDaemonHub::DriverSessionOver(long long nowMs)
{
    _driverOutput.clear();
    _driverAnswered.notify_all();
    _hubMustLook = true;
    DriverSession was = _session;
    _session = kNoSession;
    if (was == kEnumerationSession) {
        _kinds.Finish();
        _kindsKnown = true;
        if (_kinds.GetState() == QORVRKindList::kUnreadable)
            Trace("The driver's kind list cannot be read: its clients are served one stream at a time.");
        AskForStreamWhenNeeded();
        return;
    }
    // The driver's stream is over; hosts without an end marker get what was
    // queued for them, then nothing more, as when the daemon's stream ends
    // on its own.
    for (const auto& host : _hosts) {
        if (host->phase == Host::kStreaming && !host->endQueued)
            host->streamOver = true;
        if (host.get() == _relayHost) {
            host->StartDraining(nowMs, IOLimitMs());
            _relayHost = nullptr;
        }
    }
    AskForStreamWhenNeeded();
}
