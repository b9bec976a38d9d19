// qorvr::detail::DaemonCore: kinds, the send queue and the start-up of a modern daemon.
#include "DaemonCore.h"

#include "ApiTrace.h"
#include "DaemonDriver.h"
#include "QORBrokerPort.h"
#include "QORSockets.h"

#include <cstring>
#include <exception>
#include <string>

namespace qorvr::detail {
namespace {

// What the host's buffers take whole (names) and what the daemon's own
// buffer takes (the broker host).
constexpr std::size_t kMaxNameBytes = 63;
constexpr std::size_t kMaxBrokerHostBytes = 127;
// How long a daemon with nothing to send waits for a pushed record before
// it looks whether the host ended the stream.
constexpr std::chrono::milliseconds kPushWaitSlice{50};

Result<void> CheckKind(std::string_view name, KindShape shape)
{
    if (name.empty() || name.size() > kMaxNameBytes || name.substr(0, 4) == "LOST" ||
        name.find('\0') != std::string_view::npos)
        return Error::bad_argument;
    if (shape.ints < 0 || shape.bools < 0 || shape.doubles < 0)
        return Error::bad_argument;
    return {};
}

} // namespace

DaemonCore::DaemonCore(std::string name) : _name(std::move(name)) {}

DaemonCore::~DaemonCore()
{
    Stop();
}

DaemonKind DaemonCore::AddKind(const std::weak_ptr<DaemonCore>& self, std::string_view name, KindShape shape)
{
    std::lock_guard<std::mutex> guard(_lifecycle);
    Result<void> status = CheckKind(name, shape);
    if (_driver)
        status = Error::already_started;
    const int index = static_cast<int>(_kinds.size());
    if (status)
        _kinds.push_back({std::string(name), shape, status});
    else if (!_driver && !_kindError)
        _kindError = status.error();
    return DaemonKind(status ? self : std::weak_ptr<DaemonCore>(), index, std::string(name), shape, status);
}

void DaemonCore::SetSample(std::function<void()> sample)
{
    std::lock_guard<std::mutex> guard(_lifecycle);
    if (!_driver)
        _sample = std::move(sample);
}

Result<void> DaemonCore::CheckDeclaration(const DaemonOptions& options) const
{
    if (_name.empty() || _name.size() > kMaxNameBytes || _name.find('\0') != std::string::npos)
        return Error::bad_argument;
    if (options.broker_host.size() > kMaxBrokerHostBytes || options.advertise_host.size() > kMaxNameBytes ||
        !(options.rate_hz >= 0.0))
        return Error::bad_argument;
    return {};
}

Result<void> DaemonCore::Start(const DaemonOptions& options)
{
    std::lock_guard<std::mutex> guard(_lifecycle);
    if (_driver)
        return Error::already_started;
    if (Result<void> ok = CheckDeclaration(options); !ok)
        return ok;
    if (_kindError)
        return *_kindError;
    QORApplyDefaultBrokerPort();
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        _ring.assign(options.queue_capacity > 0 ? options.queue_capacity : 1, Record{});
        _head = 0;
        _queued = 0;
        _declared.reset();
        _loopOver = false;
    }
    _stopping.store(0);
    _dropped.store(0);
    _driver = std::make_unique<DaemonDriver>(*this);
    _driver->SetName(_name.c_str());
    _driver->SetBrokerHost(options.broker_host.c_str());
    _driver->SetAdvertiseHost(options.advertise_host.c_str());
    _driver->SetMaxFrequency(static_cast<float>(options.rate_hz));
    if (_driver->Start() != 1) {
        _driver.reset();
        return Error::start_failed;
    }
    if (!WaitForDeclaration()) {
        _stopping.store(1);
        _driver.reset(); // stops the loop
        return Error::not_declared;
    }
    _port.store(_driver->GetOwnPort());
    _running.store(1);
    return {};
}

bool DaemonCore::WaitForDeclaration()
{
    // The declaration's connect and read are bounded by the I/O time-out.
    std::unique_lock<std::mutex> state(_stateMutex);
    _stateChanged.wait(state, [this] { return _declared.has_value() || _loopOver; });
    return _declared.value_or(false);
}

Result<void> DaemonCore::Run(const DaemonOptions& options)
{
    if (Result<void> ok = Start(options); !ok)
        return ok;
    {
        std::unique_lock<std::mutex> state(_stateMutex);
        _stateChanged.wait(state, [this] { return _stopping.load() != 0 || _loopOver; });
    }
    Stop();
    return {};
}

void DaemonCore::Stop()
{
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        _stopping.store(1);
    }
    _stateChanged.notify_all();
    // The loop's own thread cannot join itself: there a stop only ends run().
    if (std::this_thread::get_id() == _loopThread.load())
        return;
    std::lock_guard<std::mutex> guard(_lifecycle);
    _driver.reset(); // ends a stream with its end marker, undeclares, joins
    _running.store(0);
    _port.store(0);
}

void DaemonCore::LoopBegins()
{
    _loopThread.store(std::this_thread::get_id());
}

// The kind's handle has checked the counts; the kinds are fixed while a
// host streams.
Result<void> DaemonCore::Send(int kind, std::span<const int> ints, std::span<const bool> bools,
                              std::span<const double> doubles)
{
    std::lock_guard<std::mutex> state(_stateMutex);
    if (_streams.load() == 0)
        return Error::not_streaming;
    if (kind < 0 || static_cast<std::size_t>(kind) >= _kinds.size())
        return Error::not_started;
    if (_queued == _ring.size()) {
        _dropped.fetch_add(1);
        ++_droppedInStream;
        return Error::queue_full;
    }
    Record& slot = _ring[(_head + _queued) % _ring.size()];
    slot.kind = kind;
    slot.ints.assign(ints.begin(), ints.end());
    slot.bools.assign(bools.begin(), bools.end());
    slot.doubles.assign(doubles.begin(), doubles.end());
    ++_queued;
    _stateChanged.notify_all();
    return {};
}

void DaemonCore::Enumerate(QORSockets& host)
{
    host << "EVENT";
    for (KindEntry& kind : _kinds) {
        host << kind.name.c_str() << kind.shape.ints << kind.shape.bools << kind.shape.doubles;
        host >> kind.reference;
    }
    host << "END_EVENT";
}

// One call per record slot of the stream: the sample callback's records and
// those pushed meanwhile, each answered; with nothing to send, a short wait
// for a push, then a look whether the host ended the stream meanwhile.
int DaemonCore::SendRecords(QORSockets& host)
{
    CallSample();
    int written = WriteQueued(host);
    if (written == 0 && !_sample && WaitForRecord(kPushWaitSlice))
        written = WriteQueued(host);
    if (written != 0)
        return written > 0 ? 1 : 0;
    // A host that no longer wants the stream writes "STOP" without waiting
    // for a record; a daemon that sends nothing must look for it.
    const int ready = host.Wait(0);
    if (ready == QORSockets::kReady) {
        char answer[32];
        host >> answer;
        if (std::strcmp(answer, "OK") != 0 || host.HasFailed())
            return 0;
        ++_answersAhead;
        return 1;
    }
    return ready == QORSockets::kTimedOut ? 1 : 0;
}

void DaemonCore::CallSample()
{
    if (!_sample)
        return;
    try {
        _sample();
    } catch (...) {
        QorvrApiReportException("the sample callback");
    }
}

int DaemonCore::WriteQueued(QORSockets& host)
{
    thread_local Record record; // keeps its arrays' room from record to record
    int written = 0;
    while (PopRecord(record)) {
        WriteRecord(host, record);
        if (_answersAhead > 0) {
            --_answersAhead;
            if (host.Flush() != 0)
                return -1;
            ++written;
            continue;
        }
        char answer[32];
        host >> answer;
        if (std::strcmp(answer, "OK") != 0)
            return -1;
        ++written;
    }
    return written;
}

void DaemonCore::WriteRecord(QORSockets& host, const Record& record) const
{
    host << _kinds[static_cast<std::size_t>(record.kind)].reference;
    for (int value : record.ints)
        host << value;
    for (int value : record.bools)
        host << value;
    for (double value : record.doubles)
        host << value;
}

bool DaemonCore::PopRecord(Record& into)
{
    std::lock_guard<std::mutex> state(_stateMutex);
    if (_queued == 0)
        return false;
    Record& slot = _ring[_head];
    into.kind = slot.kind;
    into.ints.swap(slot.ints);
    into.bools.swap(slot.bools);
    into.doubles.swap(slot.doubles);
    _head = (_head + 1) % _ring.size();
    --_queued;
    return true;
}

bool DaemonCore::WaitForRecord(std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> state(_stateMutex);
    return _stateChanged.wait_for(state, slice, [this] { return _queued > 0 || _stopping.load() != 0; }) &&
           _queued > 0;
}

void DaemonCore::StreamBegins()
{
    std::lock_guard<std::mutex> state(_stateMutex);
    _streams.fetch_add(1);
    _droppedInStream = 0;
    _answersAhead = 0;
}

void DaemonCore::StreamEnds()
{
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        if (_streams.fetch_sub(1) == 1) {
            // What was queued for a stream that is over goes with it.
            _head = 0;
            _queued = 0;
        }
        dropped = std::exchange(_droppedInStream, 0);
    }
    if (dropped > 0)
        QorvrApiTrace().TraPutLN("Records dropped in the stream, the send queue being full: ",
                                 static_cast<int>(dropped));
}

void DaemonCore::Declared(bool accepted)
{
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        if (!_declared)
            _declared = accepted;
    }
    _stateChanged.notify_all();
}

void DaemonCore::LoopOver()
{
    {
        std::lock_guard<std::mutex> state(_stateMutex);
        _loopOver = true;
    }
    _stateChanged.notify_all();
}

} // namespace qorvr::detail
