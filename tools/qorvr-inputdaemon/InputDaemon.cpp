// The input device daemon: the kinds, the reading thread and the streams.

#include "InputDaemon.h"

#include "QORSockets.h"

#include <linux/input.h>

#include <cstring>

namespace {

// Connects one input source to the host streams through a hub. The constructor starts a reading
// thread, which frames the source's events and publishes them to the hub; SendEvent takes reports
// from the hub and writes them as records. EnumerateEvents must succeed first, because every
// record begins with the reference the host gave for its kind. Those references are shared under a
// mutex, and the stop flag is atomic.
constexpr int kReadSliceMs = 100;

} // namespace

InputDaemon::InputDaemon(std::unique_ptr<InputSource> source)
    : _source(std::move(source)), _map(_source->Description().controls),
      _hub(_map, _source->Description().controls), _references(_map.Kinds().size(), 0)
{
    // The thread starts in the body, once every member it uses has been built.
    _reader = std::thread([this] { ReadDevice(); });
}

InputDaemon::~InputDaemon()
{
    Stop();
    // The flag is set before the Interrupt calls so that a reader woken by them finds it. The join
    // must end before the members that the thread uses are destroyed.
    _stopReading = 1;
    _hub.Interrupt();
    _source->Interrupt();
    _reader.join();
}

void InputDaemon::ReadDevice()
{
    if (_source->PlaysFromFirstStream()) {
        // The wait is cut into slices so that the stop flag is looked at between them, even if no
        // stream ever comes.
        while (!_stopReading.load() && !_hub.WaitForFirstStream(kReadSliceMs)) {
        }
    }
    EventFramer framer;
    InputEvent event;
    while (!_stopReading.load()) {
        switch (_source->Next(&event, kReadSliceMs)) {
        case InputSource::Read::kIdle:
            break;
        case InputSource::Read::kGone:
            _hub.MarkGone();
            return;
        case InputSource::Read::kDropped:
            // The source reports a drop as a result and not as an event, so a SYN_DROPPED is made
            // up for the framer. Without it the half-collected frame would run into the next one.
            framer.Add({EV_SYN, SYN_DROPPED, 0});
            _hub.PublishResync([this](int type, int code) { return _source->DeviceValue(type, code); });
            break;
        case InputSource::Read::kEvent:
            if (framer.Add(event) == EventFramer::Step::kFrameComplete)
                _hub.PublishFrame(framer.Frame());
            break;
        }
    }
}

void InputDaemon::EnumerateEvents()
{
    QORSockets& client = *GetClientSocket();
    {
        std::lock_guard<std::mutex> guard(_referencesMutex);
        // Cleared first, so an enumeration that fails halfway leaves the references unknown and
        // SendEvent ends the stream instead of using old ones.
        _referencesKnown = false;
    }
    const std::vector<InputKind>& kinds = _map.Kinds();
    std::vector<int> references(kinds.size(), 0);
    client << "EVENT";
    for (size_t kind = 0; kind < kinds.size(); ++kind) {
        client << kinds[kind].name.c_str() << kinds[kind].integers << kinds[kind].booleans << kinds[kind].doubles;
        client >> references[kind];
        if (client.HasFailed())
            return;
    }
    client << "END_EVENT";
    client.Flush();
    if (client.HasFailed())
        return;
    // The new references are put in place only after the whole exchange has succeeded.
    std::lock_guard<std::mutex> guard(_referencesMutex);
    _references = std::move(references);
    _referencesKnown = true;
}

bool InputDaemon::WriteRecord(QORSockets& client, const ControlChange& change)
{
    RecordValues values = _map.Values(change.kind, change.value);
    {
        std::lock_guard<std::mutex> guard(_referencesMutex);
        client << _references[change.kind];
    }
    for (int value : values.integers)
        client << value;
    for (int value : values.booleans)
        client << value;
    for (double value : values.doubles)
        client << value;
    char answer[64];
    // The host answers each record, and anything but OK counts as failure, upon which SendEvent
    // closes the stream.
    client >> answer;
    return !client.HasFailed() && std::strcmp(answer, "OK") == 0;
}

int InputDaemon::EndStream(QORSockets& client)
{
    // The end marker -1 stands where a record would have its reference. The answer is read but not
    // examined, since the stream closes either way.
    client << -1;
    char answer[32];
    client >> answer;
    _hub.CloseStream(&client);
    return 0;
}

int InputDaemon::SendEvent()
{
    QORSockets* client = GetClientSocket();
    if (!client)
        return 0;
    // The loop writes the end marker of a stop itself.
    if (IsStopRequested()) {
        _hub.CloseStream(client);
        return 1;
    }
    {
        std::lock_guard<std::mutex> guard(_referencesMutex);
        if (!_referencesKnown)
            return EndStream(*client);
    }
    std::vector<Report> reports;
    switch (_hub.TakeReports(client, GetMaxFrequency() > 0.0f, kReportWaitMs, &reports)) {
    case ReportHub::Taken::kIdle:
        return 1;
    case ReportHub::Taken::kGone:
        return EndStream(*client);
    case ReportHub::Taken::kReports:
        break;
    }
    for (const Report& report : reports) {
        for (const ControlChange& change : report) {
            // The first record that fails ends the stream, and the reports not yet written are
            // dropped with it.
            if (!WriteRecord(*client, change)) {
                _hub.CloseStream(client);
                return 0;
            }
        }
    }
    return 1;
}

void InputDaemon::StopEvents()
{
    if (QORSockets* client = GetClientSocket())
        _hub.CloseStream(client);
}

void InputDaemon::MainLoop()
{
    QORVRThreadedDaemon::MainLoop();
    // Set only after the base class's loop has returned, so LoopIsOver() stays false while it
    // runs.
    _loopOver = 1;
}
