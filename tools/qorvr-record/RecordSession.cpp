// The host side of qorvr-record: choosing kinds, the loop, the messages.
#include "RecordSession.h"

#include "QORBrokerPort.h"
#include "QORWaitSockets.h"
#include "QorvrProgramOptions.h"
#include "StopSignals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Sets up the host and subscription, then runs a loop that writes what is due and processes the
// host's events. Run chooses the kinds, opens the file, subscribes OnEvents and hands over to
// Loop. OnEvents sends a loss to EndDevice and any other event to Record, which opens a stream on
// the first event of its kind. Loop, Tick and OnEvents share _writeError and the recorder's event
// count through Done. The subscription must be dropped before Finish closes the file.
double NowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Must count from the same clock as NowSeconds: Tick and Finish write clock offsets of 0.0, which
// hold only if stamps and loop time share an origin.
double StampSeconds(const qorvr::Event& event)
{
    return std::chrono::duration<double>(event.time().time_since_epoch()).count();
}

// Tests the prefix only, so any kind whose name begins with LOST ends the device's streams and is
// not recorded as a sample.
bool IsLostKind(std::string_view kind)
{
    return kind.rfind("LOST", 0) == 0;
}

} // namespace

// Fills chosen either from the broker's list or from the command line, and returns false after
// printing the reason. It also fills _devices, from which Record later takes the host and port of
// a stream's description.
bool RecordSession::ChooseKinds(qorvr::Host& host, std::vector<KindSpec>* chosen)
{
    for (const qorvr::Device& device : host.devices())
        _devices.emplace(device.id(), device);
    if (_options.kinds.empty()) {
        for (const auto& [id, device] : _devices)
            for (const qorvr::Kind& kind : device.kinds())
                chosen->push_back(KindSpec{device.name(), kind.name, kind.number});
        if (chosen->empty())
            std::fprintf(stderr, "qorvr-record: the broker lists no device to record\n");
        return !chosen->empty();
    }
    // One unknown kind refuses the whole run. Run opens the file only after this check, so a
    // mistyped name leaves an existing recording as it was.
    for (const KindSpec& spec : _options.kinds) {
        if (!host.find(spec.device, spec.kind, spec.number)) {
            std::fprintf(stderr, "qorvr-record: no kind %s#%d on a device named %s (see qorvr-monitor list)\n",
                         spec.kind.c_str(), spec.number, spec.device.c_str());
            return false;
        }
        chosen->push_back(spec);
    }
    // A named kind's device still tells when it is lost.
    for (const KindSpec& spec : _options.kinds)
        if (host.find(spec.device, "LOST", 1))
            chosen->push_back(KindSpec{spec.device, "LOST", 1});
    return true;
}

void RecordSession::OnEvents(std::span<const qorvr::Event> events)
{
    // Done is asked before each event, not once per batch, so a batch cannot overshoot the limit:
    // with a count of 5, 3 events recorded and a batch of 4, two are recorded and the rest
    // dropped.
    for (const qorvr::Event& event : events) {
        if (Done())
            return;
        if (IsLostKind(event.kind()))
            EndDevice(event);
        else
            Record(event);
    }
}

// Opens streams lazily: a kind that sends nothing gets no stream and no header in the file.
void RecordSession::Record(const qorvr::Event& event)
{
    // The ref alone is not enough as a key; it is paired with the device's identifier so that
    // equal refs on two devices stay two streams.
    const auto key = std::make_pair(event.device_id(), event.ref());
    auto stream = _streams.find(key);
    if (stream == _streams.end()) {
        RecordedKind kind;
        kind.device = std::string(event.device());
        const auto device = _devices.find(event.device_id());
        // A device that was not in the list read by ChooseKinds is still recorded, with an empty
        // host and port 0 in its description.
        if (device != _devices.end()) {
            kind.host = device->second.host();
            kind.port = device->second.port();
        }
        kind.box = event.device_id();
        kind.kind = std::string(event.kind());
        kind.number = event.number();
        // The first event's sizes become the stream's channel counts, and AddSample reads that
        // many values from each later event of the same key.
        kind.integers = int(event.ints().size());
        kind.booleans = int(event.bools().size());
        kind.doubles = int(event.doubles().size());
        stream = _streams.emplace(key, _recorder.AddKind(kind)).first;
    }
    // The entry stays in _streams after a loss, so a later event with the same key finds the ended
    // stream and AddSample ignores it.
    _recorder.AddSample(stream->second, StampSeconds(event), event.ints().data(), event.bools().data(),
                        event.doubles().data());
}

void RecordSession::EndDevice(const qorvr::Event& lost)
{
    _recorder.EndDevice(lost.device_id());
    // The leading newline leaves the progress line, which ends without one. The name is printed by
    // its length, since a view need not end in a null character.
    std::fprintf(stderr, "%sqorvr-record: device %.*s is lost; its streams end\n", _progress ? "\n" : "",
                 int(lost.device().size()), lost.device().data());
}

// True once the event limit is reached or a write has failed. Only recorded samples count: losses
// and events of ended streams do not. A count of 0 sets no limit.
bool RecordSession::Done() const
{
    return (_options.count > 0 && _recorder.EventCount() >= uint64_t(_options.count)) || !_writeError.empty();
}

void RecordSession::ShowProgress(double now, bool last)
{
    if (!_progress)
        return;
    // The carriage return redraws the same line, and the trailing spaces cover what a longer
    // earlier line left behind. Only the last call ends the line.
    std::fprintf(stderr, "\rstreams %zu  events %llu  %.1f s  %.1f KiB%s", _recorder.StreamCount(),
                 static_cast<unsigned long long>(_recorder.EventCount()), now - _started,
                 double(_recorder.FileSize()) / 1024.0, last ? "\n" : "   ");
}

void RecordSession::Loop(qorvr::Host& host, qorvrprogram::StopSignals& signals)
{
    // A negative deadline means none; the tests below rely on that.
    const double deadline = _options.duration > 0.0 ? _started + _options.duration : -1.0;
    QORWaitEntry fds[2] = {{host.wake_fd(), kQORWaitReadable, 0}, {signals.Fd(), kQORWaitReadable, 0}};
    while (!Done()) {
        const double now = NowSeconds();
        if (deadline >= 0.0 && now >= deadline)
            return;
        if (!_recorder.Tick(now, &_writeError))
            return;
        ShowProgress(now, false);
        // The wait is never longer than the flush period, so Tick comes round even when no event
        // arrives.
        double wait = XdfRecorder::kFlushPeriod;
        if (deadline >= 0.0)
            wait = std::min(wait, deadline - now);
        // Rounded up, because a remainder of 0.0004 s cut down to 0 ms would make the loop spin
        // until the deadline. Half a second gives 500 ms.
        const int timeoutMs = std::max(0, int(std::ceil(wait * 1000.0)));
        if (QORWaitForSockets(fds, 2, timeoutMs) < 0 && errno != EINTR)
            return;
        if (fds[1].revents && signals.Take())
            return;
        // Called after every wait, whichever descriptor woke it, with a zero timeout because the
        // waiting was done above.
        host.process_events(std::chrono::milliseconds(0));
    }
}

int RecordSession::Run()
{
    // Taken over before the library starts its threads: every thread
    // inherits the mask and the stop signals are read here only.
    qorvrprogram::StopSignals signals;
    qorvr::Host host;
    if (!host.status() || !host.ping_broker()) {
        std::fprintf(stderr, "qorvr-record: no broker answers at %s (start qorvr-broker, or give --broker or --port)\n",
                     qorvrprogram::ClientBrokerText().c_str());
        return 1;
    }
    std::vector<KindSpec> chosen;
    if (!ChooseKinds(host, &chosen)) {
        return 1;
    }
    std::string error;
    if (!_writer.Open(_options.path, &error)) {
        std::fprintf(stderr, "qorvr-record: %s\n", error.c_str());
        return 1;
    }
    std::vector<qorvr::KindSelector> selectors;
    for (const KindSpec& spec : chosen)
        selectors.push_back(qorvr::KindSelector{spec.device, spec.kind, spec.number});
    auto subscription = host.on(selectors, [this](std::span<const qorvr::Event> events) { OnEvents(events); });
    if (!subscription) {
        std::fprintf(stderr, "qorvr-record: the kinds cannot be recorded: %s\n",
                     std::string(qorvr::message(subscription.error())).c_str());
        return 1;
    }
    _progress = ::isatty(STDERR_FILENO) == 1;
    _started = NowSeconds();
    Loop(host, signals);
    // Ends the delivery of events before Finish writes the footers and closes the file.
    subscription->reset();
    const double now = NowSeconds();
    ShowProgress(now, true);
    std::string finishError;
    // An earlier write error is kept, since it is the cause and the failure to finish may only
    // follow from it.
    if (!_recorder.Finish(now, &finishError) && _writeError.empty())
        _writeError = finishError;
    if (!_writeError.empty()) {
        std::fprintf(stderr, "qorvr-record: %s (%s)\n", _writeError.c_str(), _options.path.c_str());
        return 1;
    }
    return 0;
}
