// Serving a recording: reading it, a daemon per device, and the wait.
#include "ReplaySession.h"

#include "QORBrokerPort.h"
#include "QorvrProgramOptions.h"
#include "XdfReader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// A record slot of a device waits at most this long for its record, so that
// its daemon can stop promptly.
constexpr std::chrono::milliseconds kSampleSlice{20};

// Binary mode keeps the bytes unaltered, which XDF needs. An empty file still counts as read: the
// failure to insert anything is noted on the string stream, not on input.
bool ReadWholeFile(const std::string& path, std::string* bytes)
{
    std::ifstream input(path, std::ios::binary);
    if (!input)
        return false;
    std::ostringstream whole;
    whole << input.rdbuf();
    *bytes = whole.str();
    return !input.bad();
}

} // namespace

// Fills _plan, which the clock and the daemons refer to later, so it has to finish before
// StartDevices.
bool ReplaySession::Load()
{
    std::string bytes;
    if (!ReadWholeFile(_options.path, &bytes)) {
        std::fprintf(stderr, "qorvr-replay: cannot read %s\n", _options.path.c_str());
        return false;
    }
    // XDF is tested first, and text that matches neither form goes to the XDF reader, whose error
    // is then the one reported.
    if (!xdf::LooksLikeXdf(bytes) && LooksLikeJsonLines(bytes)) {
        std::string error;
        if (!PlanFromJsonLines(bytes, _options.namePrefix, &_plan, &error)) {
            std::fprintf(stderr, "qorvr-replay: %s: %s\n", _options.path.c_str(), error.c_str());
            return false;
        }
        return true;
    }
    xdf::File file;
    xdf::ReadError error;
    if (!xdf::ReadXdf(bytes, _options.salvage, &file, &error)) {
        std::fprintf(stderr, "qorvr-replay: %s: %s%s\n", _options.path.c_str(), error.message.c_str(),
                     error.offset > 0 ? " (--salvage serves what comes before it)" : "");
        return false;
    }
    for (const std::string& note : file.notes)
        std::fprintf(stderr, "qorvr-replay: %s\n", note.c_str());
    _plan = PlanFromXdf(file, _options.namePrefix);
    return true;
}

// Goes to stderr throughout. The length shown is the last record's offset, which is the largest
// because the plan is sorted by time.
void ReplaySession::PrintPlan() const
{
    for (const std::string& message : _plan.messages)
        std::fprintf(stderr, "qorvr-replay: %s\n", message.c_str());
    for (const ReplayDevice& device : _plan.devices) {
        std::fprintf(stderr, "device %s\n", device.name.c_str());
        for (const ReplayKind& kind : device.kinds)
            std::fprintf(stderr, "    %s#%d  %d ints, %d bools, %d doubles\n", kind.name.c_str(), kind.number,
                         kind.integers, kind.booleans, kind.doubles);
    }
    std::fprintf(stderr, "%zu records, %.3f s\n", _plan.records.size(),
                 _plan.records.empty() ? 0.0 : _plan.records.back().offset);
}

// Reads the daemon without a null test, so StartDevices creates the daemons before it starts the
// first one.
bool ReplaySession::IsStreaming(size_t device) const
{
    return device < _devices.size() && _devices[device].daemon->streaming();
}

// Runs from the sample callback of one daemon but asks the clock about the others too, since a
// device that nobody streams can hold back the shared order. Without a due record it returns
// having sent nothing, and Sent must not be called then.
void ReplaySession::SampleOf(size_t device)
{
    const ReplayRecord* record =
        _clock->NextFor(device, kSampleSlice, [this](size_t other) { return IsStreaming(other); });
    if (!record)
        return;
    // record->kind indexes the plan's kinds; it fits here because StartDevices adds the served
    // kinds in the same order.
    const qorvr::DaemonKind& kind = _devices[device].kinds[record->kind];
    // std::vector<bool> is no span of bools: the flags go through an array.
    const size_t count = record->booleans.size();
    // One element more than needed keeps the array from being empty for a kind without booleans;
    // the span below covers count elements only.
    std::unique_ptr<bool[]> flags(new bool[count + 1]);
    for (size_t i = 0; i < count; ++i)
        flags[i] = record->booleans[i] != 0;
    const auto sent = kind.send(record->integers, std::span<const bool>(flags.get(), count),
                                record->doubles);
    if (!sent)
        std::fprintf(stderr, "qorvr-replay: a record of %s/%s was not sent: %s\n", _plan.devices[device].name.c_str(),
                     kind.name().c_str(), std::string(qorvr::message(sent.error())).c_str());
    // Called after a failed send as well: the record is reported and given up, so that it does not
    // hold up the devices waiting behind it.
    _clock->Sent();
}

// Works in two passes. A started daemon may call SampleOf, which looks at the clock and at other
// devices, so these must be complete before any start. After a false result some daemons may be
// running, and Run stops them.
bool ReplaySession::StartDevices()
{
    _clock = std::make_unique<ReplayClock>(_plan, _options.speed, _options.loop);
    _devices.resize(_plan.devices.size());
    for (size_t i = 0; i < _plan.devices.size(); ++i) {
        ServedDevice& served = _devices[i];
        served.daemon = std::make_unique<qorvr::Daemon>(_plan.devices[i].name);
        for (const ReplayKind& kind : _plan.devices[i].kinds)
            served.kinds.push_back(served.daemon->kind(kind.name, {kind.integers, kind.booleans, kind.doubles}));
        served.daemon->on_sample([this, i] { SampleOf(i); });
    }
    for (size_t i = 0; i < _devices.size(); ++i) {
        qorvr::DaemonOptions daemonOptions;
        // An empty host leaves the library's own default in place.
        if (!_options.broker.host.empty())
            daemonOptions.broker_host = _options.broker.host;
        daemonOptions.advertise_host = _options.advertise;
        const auto started = _devices[i].daemon->start(daemonOptions);
        if (!started) {
            std::fprintf(stderr, "qorvr-replay: device %s cannot be served: %s\n", _plan.devices[i].name.c_str(),
                         std::string(qorvr::message(started.error())).c_str());
            return false;
        }
    }
    return true;
}

void ReplaySession::StopDevices()
{
    for (ServedDevice& served : _devices)
        if (served.daemon)
            served.daemon->stop();
}

// Looks at the clock about every 50 ms, and each timeout also lets it drop records that no host
// takes. A readable signalFd ends the wait at once; the signal itself is not read, as the program
// is about to stop anyway.
void ReplaySession::Wait(int signalFd)
{
    pollfd fds[1] = {{signalFd, POLLIN, 0}};
    while (!_clock->Finished()) {
        if (::poll(fds, 1, 50) > 0)
            return;
        _clock->PassOverIdle([this](size_t device) { return IsStreaming(device); });
    }
}

int ReplaySession::Run()
{
    if (!Load())
        return 1;
    PrintPlan();
    // Comes after PrintPlan, so that the reasons for skipped streams are seen before this error.
    if (_plan.devices.empty()) {
        std::fprintf(stderr, "qorvr-replay: %s holds no stream that can be served\n", _options.path.c_str());
        return 1;
    }
    sigset_t signals = qorvrprogram::StopSignals();
    // Must precede StartDevices: threads inherit the mask of the thread that creates them. A stop
    // signal left unblocked would take its default action and end the process before StopDevices,
    // instead of waiting for signalFd.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    int result = 0;
    if (StartDevices()) {
        std::fprintf(stderr, "Serving %zu device(s); the replay starts when a host starts a stream.\n",
                     _devices.size());
        Wait(signalFd);
    } else {
        result = 1;
    }
    // Reached after a failed start too, while the clock and the devices that the callbacks use
    // still exist.
    StopDevices();
    ::close(signalFd);
    return result;
}
