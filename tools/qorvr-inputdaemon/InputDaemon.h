#pragma once

// The daemon serving one input device (or recording) to host applications.

#include "InputKindMap.h"
#include "InputSource.h"
#include "ReportHub.h"

#include "QORVRThreadedDaemon.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QORSockets;

// A thread of its own reads the device and hands its reports to the hub; the
// daemon's loop streams them. SendEvent waits a little for the next report
// (so that a stop is seen promptly) and writes every record of the reports
// that came, each report's records together and in order; with a maximum
// frequency it merges what came since its previous call into one report.
// When the device is gone each stream gets the end marker.
class InputDaemon : public QORVRThreadedDaemon {
public:
    explicit InputDaemon(std::unique_ptr<InputSource> source);
    // Stops the daemon, then the reading thread.
    ~InputDaemon() override;

    void EnumerateEvents() override;
    int SendEvent() override;
    void StopEvents() override;
    void MainLoop() override;

    const InputKindMap& Kinds() const { return _map; }
    // True once the device has gone (or the recording ended).
    bool DeviceIsGone() const { return _hub.IsGone(); }
    // Streams under way.
    int StreamCount() const { return _hub.StreamCount(); }
    // True once the loop has returned on its own (it could not declare or accept).
    bool LoopIsOver() const { return _loopOver.load() != 0; }

    // How long SendEvent waits for a report before it lets the loop look
    // for a stop.
    static constexpr int kReportWaitMs = 20;

private:
    void ReadDevice();
    bool WriteRecord(QORSockets& client, const ControlChange& change);
    int EndStream(QORSockets& client);

    std::unique_ptr<InputSource> _source;
    InputKindMap _map;
    ReportHub _hub;
    // The host's reference of each kind, from the last enumeration.
    std::mutex _referencesMutex;
    std::vector<int> _references;
    bool _referencesKnown = false;
    std::atomic<int> _loopOver{0};
    std::atomic<int> _stopReading{0};
    std::thread _reader;
};
