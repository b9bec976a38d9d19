// One run of qorvr-replay: a daemon per recorded device, fed by the replay's
// clock, until the recording ends or a stop signal comes.
#pragma once

#include "QorvrProgramOptions.h"
#include "ReplayClock.h"
#include "ReplayPlan.h"

#include <qorvr/qorvr.hpp>

#include <memory>
#include <string>
#include <vector>

struct ReplayOptions {
    std::string path;
    double speed = 1.0;
    bool loop = false;
    bool salvage = false;
    std::string namePrefix;
    int port = -1;
    qorvrprogram::BrokerAddress broker;
    std::string advertise; // empty: the library's default
    std::string tokenFile; // empty: QORVRTokenFile, when set
};

class ReplaySession {
public:
    explicit ReplaySession(const ReplayOptions& options) : _options(options) {}
    // The program's exit status.
    int Run();

private:
    struct ServedDevice {
        std::unique_ptr<qorvr::Daemon> daemon;
        std::vector<qorvr::DaemonKind> kinds;
    };

    // The plan of the file, its messages printed; false when it cannot be read.
    bool Load();
    void PrintPlan() const;
    bool StartDevices();
    void SampleOf(size_t device);
    bool IsStreaming(size_t device) const;
    void StopDevices();
    // Until the recording is over or a stop signal comes.
    void Wait(int signalFd);

    ReplayOptions _options;
    ReplayPlan _plan;
    std::unique_ptr<ReplayClock> _clock;
    std::vector<ServedDevice> _devices;
};
