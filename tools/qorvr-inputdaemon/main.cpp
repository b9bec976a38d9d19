// qorvr-inputdaemon: a daemon for one Linux input device, or an evemu recording.

#include "DeviceListing.h"
#include "EvdevSource.h"
#include "InputDaemon.h"
#include "InputDaemonOptions.h"
#include "InputDeviceFinder.h"
#include "ReplaySource.h"

#include "QORTrace.h"
#include "QorvrProgramOptions.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// Runs one daemon for an input source chosen on the command line, or lists devices and recordings.
// main parses the options, applies the broker settings and blocks the stop signals; Run then picks
// a listing or one of the replay, device and match modes. These modes open a source and hand it to
// Serve, which polls the daemon until a stop signal, a failure or the end of the source. Each mode
// turns the resulting Outcome into an exit code, except that matching goes back to waiting when
// its device has gone.
const char* const kProgram = "qorvr-inputdaemon";

// How often the program looks at its daemon and, with --match, for devices.
constexpr int kDaemonCheckMs = 20;
constexpr int kDeviceScanMs = 250;
// A gone device's streams have this long to send what they still hold.
constexpr std::chrono::seconds kStreamsDrainTime{5};

// How Serve ended. kStopped gives exit code 0 and kFailed gives 1 in every mode, while kGone means
// success for a recording, failure for a device given by path, and another search when matching by
// name.
enum class Outcome { kStopped, kGone, kFailed };

void Report(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

// True when SIGINT or SIGTERM came within the time.
bool StopSignalWithin(int milliseconds)
{
    sigset_t signals = qorvrprogram::StopSignals();
    // Split because the nanoseconds must stay below one second: 250 ms becomes 0 s and 250000000
    // ns. The signals have to be blocked already, as main sees to, or their default action would
    // end the program instead of being reported here.
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000L * 1000L};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

// The device's name cut to what the broker takes, on a character boundary.
std::string DaemonName(const std::string& deviceName)
{
    std::string name = deviceName.empty() ? "InputDevice" : deviceName;
    if (name.size() <= InputDaemonOptions::kLongestName)
        return name;
    // The name is longer than the limit here, so name[cut] exists. Bytes of the form 10xxxxxx
    // continue a UTF-8 character; if the limit falls between the two bytes of C3 A9, the cut moves
    // back before C3 and the whole character is left out.
    size_t cut = InputDaemonOptions::kLongestName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

Outcome Serve(std::unique_ptr<InputSource> source, const std::string& where, const InputDaemonOptions& options)
{
    // Read before the source is moved into the daemon below. A name given in the options is used
    // as it is, without the cut.
    std::string name = options.name.empty() ? DaemonName(source->Description().name) : options.name;
    InputDaemon daemon(std::move(source));
    daemon.SetName(name.c_str());
    daemon.SetMaxFrequency(options.rate);
    if (!options.host.empty())
        daemon.SetBrokerHost(options.host.c_str());
    daemon.SetAdvertiseHost(options.advertise.c_str());
    if (daemon.Start() != 1) {
        Report("the daemon's thread could not start");
        return Outcome::kFailed;
    }
    Report("serving " + where + " as \"" + name + "\", " + std::to_string(daemon.Kinds().Kinds().size()) + " kinds");

    std::optional<std::chrono::steady_clock::time_point> goneAt;
    for (;;) {
        // This wait also paces the loop, so the checks below run about every 20 ms. A stop signal
        // comes first and therefore wins over a failure or a gone device seen in the same round.
        if (StopSignalWithin(kDaemonCheckMs)) {
            daemon.Stop();
            return Outcome::kStopped;
        }
        if (daemon.LoopIsOver()) {
            daemon.Stop();
            // Not listed: the library has said why.
            if (daemon.GetListingStatus() != QORVRDaemon::kNotListed)
                Report("the daemon could not serve (is a broker running?)");
            return Outcome::kFailed;
        }
        if (!daemon.DeviceIsGone())
            continue;
        auto now = std::chrono::steady_clock::now();
        // Set only once, so that the drain time counts from the first round that saw the device
        // gone. With no streams open the loop ends in that same round, otherwise after at most
        // about 5 seconds.
        if (!goneAt)
            goneAt = now;
        if (daemon.StreamCount() == 0 || now - *goneAt > kStreamsDrainTime) {
            daemon.Stop();
            return Outcome::kGone;
        }
    }
}

// Returns 0 even when nothing matches or a device cannot be opened. Such a device still gets a
// line, with its sysfs name and the reason, so a lack of permission does not hide it from the
// list.
int ListDevices(const InputDaemonOptions& options)
{
    std::vector<FoundDevice> devices = InputDeviceFinder::Find();
    int listed = 0;
    for (const FoundDevice& device : devices) {
        if (options.source == InputDaemonOptions::Source::kDevice && device.path != options.target)
            continue;
        if (options.source == InputDaemonOptions::Source::kMatch &&
            !InputDeviceFinder::NameMatches(device.name, options.target))
            continue;
        ++listed;
        std::string error;
        if (std::unique_ptr<EvdevSource> source = EvdevSource::Open(device.path, &error))
            std::printf("%s", DeviceListing::Describe(device.path, source->Description()).c_str());
        else
            std::printf("%s  \"%s\"  %s\n", device.path.c_str(), device.name.c_str(), error.c_str());
    }
    if (listed == 0)
        Report(devices.empty() ? "no input devices in /dev/input" : "no input device matches");
    return 0;
}

int ListRecording(const InputDaemonOptions& options)
{
    std::string error;
    bool invalid = false;
    // Speed and looping do not matter here, because the recording is only described and Next is
    // never called.
    std::unique_ptr<ReplaySource> source = ReplaySource::Open(options.target, 1.0, false, &error, &invalid);
    if (!source) {
        Report(error);
        return invalid ? 2 : 1;
    }
    std::printf("%s", DeviceListing::Describe(options.target, source->Description()).c_str());
    return 0;
}

int RunReplay(const InputDaemonOptions& options)
{
    std::string error;
    bool invalid = false;
    std::unique_ptr<ReplaySource> source =
        ReplaySource::Open(options.target, options.speed, options.loop, &error, &invalid);
    if (!source) {
        Report(error);
        return invalid ? 2 : 1;
    }
    Outcome outcome = Serve(std::move(source), options.target, options);
    // Reaching the end is the normal finish of a recording, so it leads to exit code 0, unlike a
    // device that goes away in RunDevice.
    if (outcome == Outcome::kGone)
        Report("the recording has ended");
    return outcome == Outcome::kFailed ? 1 : 0;
}

int RunDevice(const InputDaemonOptions& options)
{
    std::string error;
    std::unique_ptr<EvdevSource> source = EvdevSource::Open(options.target, &error);
    if (!source) {
        Report(error);
        return 1;
    }
    Outcome outcome = Serve(std::move(source), options.target, options);
    // A device asked for by its path is not waited for again, so its going counts as a failure.
    if (outcome == Outcome::kGone) {
        Report(options.target + " has gone");
        return 1;
    }
    return outcome == Outcome::kFailed ? 1 : 0;
}

// The first device whose name matches, opened; null when a stop came first.
// *failed tells a device that matched but cannot be opened.
std::unique_ptr<EvdevSource> WaitForMatch(const std::string& text, std::string* path, bool* failed)
{
    Report("waiting for a device whose name contains \"" + text + "\"");
    for (;;) {
        // Each round looks at the folder afresh, so a device plugged in later is found within
        // about 250 ms. Where several names match, the lowest event number that can be opened is
        // taken.
        for (const FoundDevice& device : InputDeviceFinder::Find()) {
            if (!InputDeviceFinder::NameMatches(device.name, text))
                continue;
            std::string error;
            int openError = 0;
            std::unique_ptr<EvdevSource> source = EvdevSource::Open(device.path, &error, &openError);
            if (source) {
                *path = device.path;
                return source;
            }
            // Gone again before it could be opened: wait on.
            if (openError != ENOENT && openError != ENODEV) {
                // An error other than the device having vanished, such as a missing permission,
                // ends the search at once instead of being repeated on every scan.
                Report(error);
                *failed = true;
                return nullptr;
            }
        }
        // The pause between scans doubles as the check for a stop. *failed is left as the caller
        // set it, which is how RunMatch tells a stop, exit code 0, from a device that could not be
        // opened, exit code 1.
        if (StopSignalWithin(kDeviceScanMs))
            return nullptr;
    }
}

int RunMatch(const InputDaemonOptions& options)
{
    for (;;) {
        std::string path;
        bool failed = false;
        std::unique_ptr<EvdevSource> source = WaitForMatch(options.target, &path, &failed);
        if (!source)
            return failed ? 1 : 0;
        Outcome outcome = Serve(std::move(source), path, options);
        // Only a gone device continues the loop, and the next match may then come back under
        // another path.
        if (outcome != Outcome::kGone)
            return outcome == Outcome::kFailed ? 1 : 0;
        Report(path + " has gone");
    }
}

int Run(const InputDaemonOptions& options)
{
    using Source = InputDaemonOptions::Source;
    // Checked before the source is switched on, so listing never starts a daemon. Without a
    // recording it covers both a path and a name, which ListDevices uses as filters.
    if (options.list)
        return options.source == Source::kReplay ? ListRecording(options) : ListDevices(options);
    switch (options.source) {
    case Source::kReplay:
        return RunReplay(options);
    case Source::kDevice:
        return RunDevice(options);
    default:
        return RunMatch(options);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The daemon's own lines (declared, a host connected) show unless asked
    // otherwise, as for qorvr-simdaemon.
    QORTrace::SetDefaultLevel(QORTraceLevel::Info);
    InputDaemonOptions options;
    int parsed = InputDaemonOptions::Parse(argc, argv, &options);
    // A result of 1 ends the program successfully without running anything; any other nonzero
    // result gives exit code 2, the same code as an invalid recording.
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    // The host is passed both as input and as the place for the result, so Serve later sees the
    // settled value. A nonzero return is used directly as the exit code.
    if (int refused = qorvrprogram::ApplyDaemonSettings(kProgram, options.host, options.broker, options.port,
                                                        options.tokenFile, &options.host))
        return refused;

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signals are taken only where the program waits for them.
    sigset_t signals = qorvrprogram::StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // When stdout is a pipe or a file it would normally be fully buffered; line buffering passes
    // each listed line on as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return Run(options);
}
