// The host's connection to one daemon: enumerating its kinds and reading its stream.

#include "QORDaemonConnection.h"
#include "QORSharedToken.h"

#include "QORApplication.h"
#include "QORDaemonFeatures.h"
#include "QORDeviceManager.h"
#include "QORNetwork.h"
#include "QORSockets.h"
#include "QORUtilities.h"

#include "QORSocketCalls.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wait results of the socket stream.
constexpr int WaitDataReady = 0;
constexpr int WaitTimedOut = 16395;

// How long one wait for a record lasts: it bounds how late a stop request
// is seen while the daemon sends nothing.
constexpr int WaitSliceMilliseconds = 100;

// A classic record that comes within this time of the answer to the one
// before is a daemon that sends as fast as it is answered: its answer goes
// before the main thread's wake-up, which would hold up the round trip. A
// paced stream's records come further apart; its wake-up goes first, since
// the answer it delays (a wake-up of the daemon's thread) would hold up the
// record's way to the callbacks by as much.
constexpr long long AnswerFirstWithinNs = 250LL * 1000;

// Reads of one pipelined stream in one turn of the main loop: enough for a
// full window, and the loop still serves the other streams.
constexpr int MaxReadsPerTurn = 8;

int IsLostKindName(const char* name)
{
    return std::strncmp(name, "LOST", 4) == 0;
}

char* CopyText(const char* text)
{
    size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

std::atomic<int> maxKindsSetting{0};
std::atomic<int> listingDeadlineSetting{0};

int ListingDeadlineFromEnvironment()
{
    const char* text = QORGetEnv("QORVRListingTimeout");
    if (!text)
        return 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value <= 3600000 ? static_cast<int>(value) : 0;
}

template <typename T>
T* DataOrNull(std::vector<T>& values, int count)
{
    return count > 0 ? values.data() : nullptr;
}

// The reading of streams started from now on; QORVRReading chooses it first.
constexpr int DefaultReading = QORDaemonConnection::AutoReading;

int ReadingFromEnvironment()
{
    const char* text = QORGetEnv("QORVRReading");
    if (text && std::strcmp(text, "mainloop") == 0)
        return QORDaemonConnection::MainLoopReading;
    if (text && std::strcmp(text, "threads") == 0)
        return QORDaemonConnection::ThreadReading;
    if (text && std::strcmp(text, "auto") == 0)
        return QORDaemonConnection::AutoReading;
    return DefaultReading;
}

std::atomic<int>& ProcessReading()
{
    static std::atomic<int> reading{ReadingFromEnvironment()};
    return reading;
}

std::atomic<int> pipeliningSetting{QORDaemonConnection::PipeliningOnTheLoop};

template <typename T>
void GrowTo(std::vector<T>& values, int count)
{
    if (values.size() < static_cast<size_t>(count))
        values.resize(count);
}

} // namespace

QORDaemonEventKind::QORDaemonEventKind(int reference_, int number_, const char* name_,
                                       int nbIntegers_, int nbBooleans_, int nbDoubles_)
    : reference(reference_),
      number(number_),
      name(CopyText(name_ ? name_ : "")),
      nbIntegers(nbIntegers_),
      nbBooleans(nbBooleans_),
      nbDoubles(nbDoubles_),
      next(nullptr)
{
}

QORDaemonEventKind::~QORDaemonEventKind()
{
    delete[] name;
}

QORDaemonConnection::QORDaemonConnection(void* owner, int port, const char* host,
                                         QORDaemonKindCallback kindCallback,
                                         QORDaemonValueCallback valueCallback)
    : QORThreads(nullptr, nullptr, -1, 0, 0),
      _kindCallback(kindCallback),
      _valueCallback(valueCallback),
      _owner(owner),
      _port(port)
{
    QORSocketLibraryStartup();
    std::snprintf(_host, sizeof(_host), "%s", host ? host : "");
    _socket = std::make_unique<QORSockets>(-1, nullptr);
    _socket->SetProtocol(1);
    _lostNumber = _kindCallback ? _kindCallback(_owner, "LOST") : -1;
}

QORDaemonConnection::~QORDaemonConnection()
{
    // The thread body is this class's: it must be over before the members go.
    StopAndJoin();
    QORSocketLibraryCleanup();
    _socket.reset();
    _owner = nullptr;
    while (_kinds) {
        QORDaemonEventKind* next = _kinds->next;
        delete _kinds;
        _kinds = next;
    }
    _kindCount = 0;
}

void QORDaemonConnection::SetReading(int reading)
{
    if (reading != MainLoopReading && reading != AutoReading)
        reading = ThreadReading;
    ProcessReading().store(reading);
}

int QORDaemonConnection::GetReading()
{
    return ProcessReading().load();
}

void QORDaemonConnection::SetPipelining(int pipelining)
{
    if (pipelining != PipeliningOnTheLoop && pipelining != PipeliningEverywhere)
        pipelining = NoPipelining;
    pipeliningSetting.store(pipelining);
}

int QORDaemonConnection::GetPipelining()
{
    return pipeliningSetting.load();
}

int QORDaemonConnection::ConnectToDaemon()
{
    if (!_socket || QORSharedToken::ConnectAndProve(*_socket, _port, _host) != 0)
        return 0;
    _socket->SetOptions(0);
    return 1;
}

int QORDaemonConnection::RunThread()
{
    _running.store(1);
    if (Run(0) == 0)
        return 1;
    _running.store(0);
    _socket->Close();
    return 0;
}

void QORDaemonConnection::SetMaxKinds(int maxKinds)
{
    maxKindsSetting.store(maxKinds >= 1 ? maxKinds : 0);
}

int QORDaemonConnection::GetMaxKinds()
{
    const int set = maxKindsSetting.load();
    return set >= 1 ? set : DefaultMaxKinds;
}

void QORDaemonConnection::SetListingDeadline(int milliseconds)
{
    listingDeadlineSetting.store(milliseconds >= 1 ? milliseconds : 0);
}

int QORDaemonConnection::GetListingDeadline()
{
    const int set = listingDeadlineSetting.load();
    if (set >= 1)
        return set;
    const int fromEnvironment = ListingDeadlineFromEnvironment();
    return fromEnvironment >= 1 ? fromEnvironment : DefaultListingDeadlineMs;
}

int QORDaemonConnection::Enumerate()
{
    if (!StartEnumeration())
        return 0;
    return FinishEnumeration(QORGetCurrentMilliseconds() + GetListingDeadline());
}

int QORDaemonConnection::StartEnumeration()
{
    // The socket belongs to a stream that still runs.
    if (_running.load())
        return 0;
    _mode.store(EnumerationMode);
    _features = QORDaemonFeatures::Unknown;
    _listingCutOff.store(0);
    if (!ConnectToDaemon())
        return 0;
    _enumerationComplete = 0;
    {
        std::lock_guard<std::mutex> guard(_listingMutex);
        _listingDone = false;
    }
    return RunThread();
}

int QORDaemonConnection::FinishEnumeration(long long deadlineMs, const std::atomic<int>* cancel)
{
    {
        std::unique_lock<std::mutex> guard(_listingMutex);
        for (;;) {
            if (_listingDone)
                break;
            const long long leftMs = deadlineMs - QORGetCurrentMilliseconds();
            if (leftMs <= 0 || (cancel && cancel->load())) {
                CutOffListing();
                break;
            }
            _listingEnded.wait_for(guard, std::chrono::milliseconds(cancel ? std::min(leftMs, 50LL) : leftMs));
        }
    }
    Join();
    _running.store(0);
    return _listingCutOff.load() ? 0 : _enumerationComplete;
}

// Under the listing mutex, before the thread closed the socket: the shutdown
// ends the thread's blocking read at once, and the descriptor is still ours.
void QORDaemonConnection::CutOffListing()
{
    _listingCutOff.store(1);
    if (!_listingDone && _socket && _socket->GetFileDescriptor() >= 0)
        QORShutdownSocket(_socket->GetFileDescriptor(), true);
}

void QORDaemonConnection::RunEnumeration()
{
    _enumerationComplete = EnumerateKinds();
    std::lock_guard<std::mutex> guard(_listingMutex);
    _socket->Close();
    _listingDone = true;
    _listingEnded.notify_all();
}

void QORDaemonConnection::StartStreaming()
{
    if (_running.load()) {
        int state = StopRequested;
        if (_stop.compare_exchange_strong(state, Streaming) || state == Streaming)
            return;
        // The thread has already committed to ending: let it end, then start
        // a new stream, so that a quick stop and start never leaves the owner
        // subscribed to a stream that no longer runs.
        if (!StopLoopStream() && Join() != 0)
            return;
        _running.store(0);
    }
    _mode.store(StreamMode);
    _stop.store(Streaming);
    if (ShouldReadOnMainLoop()) {
        if (StartLoopStream())
            return;
    } else if (ConnectToDaemon() && RunThread()) {
        return;
    }
    _stop.store(StopRequested);
    if (_valueCallback)
        _valueCallback(_owner, _lostNumber, nullptr, 0, nullptr, 0, nullptr, 0);
}

void QORDaemonConnection::RequestStop()
{
    int state = Streaming;
    _stop.compare_exchange_strong(state, StopRequested);
    const std::uint64_t watch = _watch.load();
    if (watch == 0)
        return;
    // On the loop's thread, between turns, the stream ends at once (as a
    // stopping thread does while no record comes); from elsewhere the loop
    // sees the request in its next turn, not at the next record.
    if (!QORMainLoop::OnTurnThread() && IsOnMainThread())
        StopLoopStream();
    else
        QORMainLoop::Get().PokeWatch(watch);
}

void QORDaemonConnection::StopAndJoin()
{
    RequestStop();
    if (StopLoopStream()) {
        _stop.store(StopRequested);
        return;
    }
    // From the connection's own thread (a callback) there is nothing to wait for.
    if (Join() != 0)
        return;
    _running.store(0);
    _stop.store(StopRequested);
}

int QORDaemonConnection::Begin(void*)
{
    if (_socket) {
        if (_mode.load() == StreamMode) {
            StreamValues();
        } else {
            RunEnumeration();
            LearnFeatures();
        }
        _socket->Close();
    }
    _running.store(0);
    return 0;
}

// Asked here, where the owner waits for the enumeration anyway, rather than
// before the stream: on the main loop a daemon slow to answer would hold
// every other stream the loop reads, and a daemon that serves one client at
// a time would make a query beside an open stream wait for nothing.
void QORDaemonConnection::LearnFeatures()
{
    if (!_enumerationComplete || _listingCutOff.load())
        return;
    const int pipelining = GetPipelining();
    const bool aLoopMayRead = GetReading() != ThreadReading && QORApplication::MainApplication();
    if (pipelining == PipeliningEverywhere || (pipelining == PipeliningOnTheLoop && aLoopMayRead))
        _features = QORDaemonFeatures::Query(_port, _host, QORDaemonFeatures::AnswerWaitMs());
}

// A stream the owner has asked to stop ends silently, whatever ended it.
void QORDaemonConnection::ReportLost()
{
    if (CommitToStop())
        return;
    _stop.store(Ending);
    if (_valueCallback)
        _valueCallback(_owner, _lostNumber, nullptr, 0, nullptr, 0, nullptr, 0);
}

// Kind enumeration.

int QORDaemonConnection::EnumerateKinds()
{
    *_socket << "ORVIX";
    *_socket << "EVENT_ENUM";
    char reply[64];
    *_socket >> reply;
    if (_socket->HasFailed())
        return 0;
    // An answer, if not the one expected: the daemon is there but lists nothing.
    if (std::strcmp(reply, "EVENT") != 0)
        return 1;
    const int maxKinds = GetMaxKinds();
    for (int listed = 0;; ++listed) {
        char name[64];
        *_socket >> name;
        if (_socket->HasFailed())
            return 0;
        if (std::strcmp(name, "END_EVENT") == 0)
            return 1;
        if (listed >= maxKinds) {
            _listingCutOff.store(1);
            return 0;
        }
        if (!ReadOneKind(name))
            return 0;
    }
}

// Reads the counts of one kind and gives it its reference. 0 when the
// enumeration must end: the daemon is gone or declared counts no record of
// sensible size could hold.
int QORDaemonConnection::ReadOneKind(const char* name)
{
    int nbIntegers = 0;
    int nbBooleans = 0;
    int nbDoubles = 0;
    *_socket >> nbIntegers;
    *_socket >> nbBooleans;
    *_socket >> nbDoubles;
    if (_socket->HasFailed())
        return 0;
    if (!IsValidCount(nbIntegers) || !IsValidCount(nbBooleans) || !IsValidCount(nbDoubles))
        return 0;

    int reference = 0;
    int number = _lostNumber;
    if (!IsLostKindName(name)) {
        reference = ++_lastReference;
        number = _kindCallback ? _kindCallback(_owner, name) : -1;
    }
    *_socket << reference;
    AddKind(new QORDaemonEventKind(reference, number, name, nbIntegers, nbBooleans, nbDoubles));
    return 1;
}

void QORDaemonConnection::AddKind(QORDaemonEventKind* kind)
{
    kind->next = _kinds;
    _kinds = kind;
    ++_kindCount;
    if (_kindByReference.size() <= static_cast<size_t>(kind->reference))
        _kindByReference.resize(kind->reference + 1, nullptr);
    _kindByReference[kind->reference] = kind;
    ReserveValueArrays(*kind);
}

void QORDaemonConnection::ReserveValueArrays(const QORDaemonEventKind& kind)
{
    GrowTo(_integers, kind.nbIntegers);
    GrowTo(_booleans, kind.nbBooleans);
    GrowTo(_doubles, kind.nbDoubles);
}

QORDaemonEventKind* QORDaemonConnection::FindKind(int reference) const
{
    if (reference < 0 || static_cast<size_t>(reference) >= _kindByReference.size())
        return nullptr;
    return _kindByReference[reference];
}

// Value stream.

void QORDaemonConnection::StreamValues()
{
    // Features not learnt (no enumeration asked them) leave the stream classic.
    if (_features == QORDaemonFeatures::Pipeline && GetPipelining() == PipeliningEverywhere) {
        StreamPipelinedValues();
        return;
    }
    *_socket << "ORVIX";
    *_socket << "START";
    long long answeredNs = 0;
    for (;;) {
        int result = WaitForRecord();
        const bool answerFirst = answeredNs != 0 && QORMainLoop::Now() - answeredNs < AnswerFirstWithinNs;
        if (result == WaitTimedOut) {
            *_socket << "STOP";
            return;
        }
        // 4099 and 12290 say the daemon is gone; any other result leaves the
        // stream in an unknown state, which the owner must learn just the same.
        if (result != WaitDataReady) {
            ReportLost();
            return;
        }
        int reference = 0;
        *_socket >> reference;
        if (_socket->HasFailed()) {
            ReportLost();
            return;
        }
        QORDaemonEventKind* kind = FindKind(reference);
        if (!kind) {
            // Also the daemon's end marker, -1.
            *_socket << "STOP";
            ReportLost();
            return;
        }
        if (!ReadRecordValues(*kind)) {
            ReportLost();
            return;
        }
        if (!(answerFirst ? DeliverAndAnswerFirst(*kind) : DeliverAndAnswer(*kind)))
            return;
        answeredNs = QORMainLoop::Now();
    }
}

// The record pooled (and the main thread woken), then OK, which the wait
// for the next record sends; 0 when the stream ends on a stop.
int QORDaemonConnection::DeliverAndAnswer(const QORDaemonEventKind& kind)
{
    DeliverRecord(kind);
    if (CommitToStop()) {
        *_socket << "STOP";
        return 0;
    }
    *_socket << "OK";
    return 1;
}

// The answer goes out as soon as the record is pooled, before the wake-up of
// the main thread that dispatches it: the daemon makes its next record while
// this thread pays for the wake-up.
int QORDaemonConnection::DeliverAndAnswerFirst(const QORDaemonEventKind& kind)
{
    QORDeviceManager::WakeUpHold hold;
    if (!DeliverAndAnswer(kind))
        return 0;
    _socket->Flush();
    return 1;
}

// Waits for the next record in slices, so that a stop request is seen while
// the daemon sends nothing. WaitTimedOut when the stream must end on a stop.
int QORDaemonConnection::WaitForRecord()
{
    int result = WaitTimedOut;
    while (result == WaitTimedOut) {
        if (CommitToStop())
            return WaitTimedOut;
        result = _socket->Wait(WaitSliceMilliseconds);
    }
    return result;
}

// Reads whatever has come, without a record boundary, waiting in slices so a
// stop request is seen while the daemon sends nothing; a daemon silent in the
// middle of a record (or of its grant) for the I/O time-out is lost.
void QORDaemonConnection::StreamPipelinedValues()
{
    _pipelined = true;
    BeginStream();
    long long lastProgressNs = QORMainLoop::Now();
    bool more = false;
    int handled = 0;
    for (;;) {
        if (CommitToStop()) {
            *_socket << "STOP";
            return;
        }
        const int received = ReceivePipelined(&more);
        if (received == QORSockets::kTimedOut) {
            if (MissedRecordDeadline(lastProgressNs)) {
                ReportLost();
                return;
            }
            continue;
        }
        if (received != QORSockets::kReady) {
            ReportLost();
            return;
        }
        lastProgressNs = QORMainLoop::Now();
        if (!TakeReceived(&handled))
            return;
    }
}

// With nothing buffered, one blocking recv bounded by the slice (Wait), one
// system call per wake-up; a record begun, or a full read that says more is
// there, is added to the buffer (a poll first unless more is there).
int QORDaemonConnection::ReceivePipelined(bool* more)
{
    size_t buffered = 0;
    _socket->PeekBuffered(&buffered);
    if (buffered == 0 && !*more)
        return _socket->Wait(WaitSliceMilliseconds);
    return _socket->ReceiveAvailable(*more ? 0 : WaitSliceMilliseconds, more);
}

int QORDaemonConnection::MissedRecordDeadline(long long lastProgressNs) const
{
    const int timeout = QORSockets::GetIOTimeout();
    return timeout > 0 && (_reader.InRecord() || _awaitingGrant) &&
                   QORMainLoop::Now() - lastProgressNs >= static_cast<long long>(timeout) * 1000000LL
               ? 1
               : 0;
}

// 1 when a stop was requested: from then on a StartStreaming no longer
// cancels it but waits for this stream to end.
int QORDaemonConnection::CommitToStop()
{
    int state = StopRequested;
    return _stop.compare_exchange_strong(state, Ending) || state == Ending;
}

// 0 when the record broke off: the daemon closed or sent a token of the wrong
// type, so no value of it reaches the owner.
int QORDaemonConnection::ReadRecordValues(const QORDaemonEventKind& kind)
{
    for (int i = 0; i < kind.nbIntegers; ++i)
        *_socket >> _integers[i];
    for (int i = 0; i < kind.nbBooleans; ++i)
        *_socket >> _booleans[i];
    for (int i = 0; i < kind.nbDoubles; ++i)
        *_socket >> _doubles[i];
    if (_socket->HasFailed())
        return 0;
    _nbIntegers = kind.nbIntegers;
    _nbBooleans = kind.nbBooleans;
    _nbDoubles = kind.nbDoubles;
    return 1;
}

void QORDaemonConnection::DeliverRecord(const QORDaemonEventKind& kind)
{
    _nbIntegers = kind.nbIntegers;
    _nbBooleans = kind.nbBooleans;
    _nbDoubles = kind.nbDoubles;
    if (_valueCallback)
        _valueCallback(_owner, kind.number, DataOrNull(_integers, _nbIntegers), _nbIntegers,
                       DataOrNull(_booleans, _nbBooleans), _nbBooleans, DataOrNull(_doubles, _nbDoubles),
                       _nbDoubles);
}

// Main-loop reading.

// Only from the loop's own thread: every later call on the stream's socket
// then comes from that thread, or from StopLoopStream once the loop has let
// go of it.
int QORDaemonConnection::ShouldReadOnMainLoop()
{
    const int reading = GetReading();
    if (reading == ThreadReading || !IsOnMainThread())
        return 0;
    return reading == MainLoopReading || (GetPipelining() != NoPipelining && OffersPipeline()) ? 1 : 0;
}

int QORDaemonConnection::OffersPipeline()
{
    if (_features == QORDaemonFeatures::Unknown)
        _features = QORDaemonFeatures::Query(_port, _host, QORDaemonFeatures::AnswerWaitMs());
    return _features == QORDaemonFeatures::Pipeline ? 1 : 0;
}

int QORDaemonConnection::IsOnMainThread()
{
    QORApplication* application = QORApplication::MainApplication();
    return application && application->IsMainThread() ? 1 : 0;
}

int QORDaemonConnection::StartLoopStream()
{
    if (!ConnectToDaemon())
        return 0;
    _pipelined = GetPipelining() != NoPipelining && OffersPipeline() == 1;
    BeginStream();
    _running.store(1);
    const std::uint64_t watch =
        _socket->Flush() == 0 ? QORMainLoop::Get().AddWatch(_socket->GetFileDescriptor(), this) : 0;
    if (watch == 0) {
        _running.store(0);
        _socket->Close();
        return 0;
    }
    _watch.store(watch);
    return 1;
}

// The stream's opening; the first read flushes it.
void QORDaemonConnection::BeginStream()
{
    _reader.Reset();
    _recordDeadlineNs = 0;
    _awaitingGrant = _pipelined;
    _granted = 0;
    _unacknowledged = 0;
    _acknowledgeAfterTurn = false;
    *_socket << "ORVIX";
    if (_pipelined) {
        *_socket << "PSTART";
        *_socket << PipelineWindow;
    } else {
        *_socket << "START";
    }
}

int QORDaemonConnection::TakeReceived(int* handled)
{
    return (!_awaitingGrant || TakeGrant()) && TakeBufferedRecords(handled) ? 1 : 0;
}

int QORDaemonConnection::OnLoopReady()
{
    if (_watch.load() == 0)
        return 0;
    if (CommitToStop()) {
        *_socket << "STOP";
        EndLoopStream();
        return 0;
    }
    if (_acknowledgeAfterTurn)
        AcknowledgeTaken();
    int handled = 0;
    int received = QORSockets::kReady;
    bool progressed = false;
    // A pipelined stream brings every record that came since the last turn
    // (a render loop's frame); a classic one has one in flight at most.
    bool more = true;
    for (int reads = 0; more && reads < MaxReadsPerTurn && received == QORSockets::kReady; ++reads) {
        received = _socket->ReceiveAvailable(0, &more);
        progressed = progressed || received == QORSockets::kReady;
        more = more && _pipelined;
        if (!TakeReceived(&handled)) {
            EndLoopStream();
            return handled;
        }
    }
    if (received != QORSockets::kReady && received != QORSockets::kTimedOut) {
        // The daemon is gone, also in the middle of a record.
        ReportLost();
        EndLoopStream();
        return handled;
    }
    if (!progressed && HasMissedRecordDeadline()) {
        ReportLost();
        EndLoopStream();
        return handled;
    }
    WatchRecordDeadline(progressed);
    return handled;
}

void QORDaemonConnection::OnTurnEnd()
{
    if (_watch.load() != 0 && _acknowledgeAfterTurn)
        AcknowledgeTaken();
}

int QORDaemonConnection::TakeBufferedRecords(int* handled)
{
    for (;;) {
        size_t count = 0;
        const unsigned char* bytes = _socket->PeekBuffered(&count);
        size_t used = 0;
        const QORRecordReader::Result result = _reader.Take(bytes, count, &used);
        _socket->ConsumeBuffered(used);
        if (result == QORRecordReader::NeedMore)
            return 1;
        if (result != QORRecordReader::RecordTaken) {
            // Also the daemon's end marker, -1.
            if (result == QORRecordReader::UnknownReference)
                *_socket << "STOP";
            ReportLost();
            return 0;
        }
        DeliverRecord(*_reader.Kind());
        ++*handled;
        if (CommitToStop()) {
            *_socket << "STOP";
            return 0;
        }
        AnswerRecord();
    }
}

// The answer goes at once: the daemon sends on while the callbacks run.
void QORDaemonConnection::AnswerRecord()
{
    if (!_pipelined) {
        *_socket << "OK";
        _socket->Flush();
        return;
    }
    const long long nowNs = QORMainLoop::Now();
    if (_unacknowledged++ == 0)
        _oldestUnacknowledgedNs = nowNs;
    if (_unacknowledged >= std::max(1, _granted / 2)) {
        AcknowledgeTaken();
    } else if (!_acknowledgeAfterTurn && nowNs - _oldestUnacknowledgedNs >= AcknowledgeAfterMs * 1000000LL) {
        // Due by its age only: the window is far from full. On the loop the
        // ACK's send (some 30 us, waking the daemon) would delay this
        // record's callbacks, so it goes at the turn's end, right after them.
        const std::uint64_t watch = _watch.load();
        if (watch == 0) {
            AcknowledgeTaken();
            return;
        }
        _acknowledgeAfterTurn = true;
        QORMainLoop::Get().CallAfterTurn(watch);
    }
}

void QORDaemonConnection::AcknowledgeTaken()
{
    _acknowledgeAfterTurn = false;
    if (_unacknowledged == 0)
        return;
    *_socket << "ACK";
    *_socket << _unacknowledged;
    _unacknowledged = 0;
    _socket->Flush();
}

int QORDaemonConnection::TakeGrant()
{
    size_t count = 0;
    const unsigned char* bytes = _socket->PeekBuffered(&count);
    size_t used = 0;
    char word[16];
    int granted = 0;
    QORRecordReader::Result result = QORRecordReader::TakeString(bytes, count, &used, word, sizeof word);
    if (result == QORRecordReader::RecordTaken)
        result = QORRecordReader::TakeInt(bytes + used, count - used, &used, &granted);
    if (result == QORRecordReader::NeedMore)
        return 1;
    _socket->ConsumeBuffered(used);
    // A daemon that offered the pipeline answers PSTART with what it grants.
    if (result != QORRecordReader::RecordTaken || std::strcmp(word, "PSTART") != 0 || granted < 1 ||
        granted > PipelineWindow) {
        ReportLost();
        return 0;
    }
    _granted = granted;
    _awaitingGrant = false;
    return 1;
}

// The I/O time-out runs while a record (or the grant) has begun and no byte
// comes: every read that brings bytes starts it again.
void QORDaemonConnection::WatchRecordDeadline(bool progressed)
{
    const int ioTimeoutMs = QORSockets::GetIOTimeout();
    long long wantedNs = _recordDeadlineNs;
    if ((!_reader.InRecord() && !_awaitingGrant) || ioTimeoutMs <= 0)
        wantedNs = 0;
    else if (progressed || wantedNs == 0)
        wantedNs = QORMainLoop::Now() + static_cast<long long>(ioTimeoutMs) * 1000000LL;
    if (wantedNs == _recordDeadlineNs)
        return;
    _recordDeadlineNs = wantedNs;
    QORMainLoop::Get().SetWatchDeadline(_watch.load(), wantedNs);
}

int QORDaemonConnection::HasMissedRecordDeadline() const
{
    return _recordDeadlineNs != 0 && (_reader.InRecord() || _awaitingGrant) && QORMainLoop::Now() >= _recordDeadlineNs
               ? 1
               : 0;
}

void QORDaemonConnection::EndLoopStream()
{
    if (const std::uint64_t watch = _watch.exchange(0))
        QORMainLoop::Get().RemoveWatch(watch);
    _socket->Close();
    _reader.Reset();
    _recordDeadlineNs = 0;
    _running.store(0);
}

int QORDaemonConnection::StopLoopStream()
{
    const std::uint64_t watch = _watch.exchange(0);
    if (watch == 0)
        return 0;
    // Waits for a turn that reads the stream right now.
    QORMainLoop::Get().RemoveWatch(watch);
    if (_running.load()) {
        if (CommitToStop())
            *_socket << "STOP";
        _socket->Close();
        _reader.Reset();
        _recordDeadlineNs = 0;
        _running.store(0);
    }
    return 1;
}
