#pragma once

// Hands a device's reports from the thread that reads it to every stream.

#include "ControlState.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Keeps the device's state and one queue of reports per host stream. A
// stream is known by a key of its own (its client socket); it opens at its
// first TakeReports with the device's state (ControlState::Snapshot), so
// that no change falls between what it was shown and what comes next.
// Thread-safe.
class ReportHub {
public:
    enum class Taken { kReports, kIdle, kGone };

    ReportHub(const InputKindMap& map, const std::vector<InputControl>& controls);

    // From the reading thread: one frame of the device, a resynchronisation
    // after SYN_DROPPED, the end of the device.
    void PublishFrame(const std::vector<InputEvent>& frame);
    void PublishResync(const std::function<int(int type, int code)>& deviceValue);
    void MarkGone();
    bool IsGone() const;

    // The reports queued for the stream, waiting at most timeoutMs for one.
    // merge folds them into one report. kGone once the device is gone and the
    // stream has had every report.
    Taken TakeReports(const void* stream, bool merge, int timeoutMs, std::vector<Report>* reports);
    void CloseStream(const void* stream);
    int StreamCount() const;
    // Waits at most timeoutMs until a stream has opened (ever) or Interrupt.
    bool WaitForFirstStream(int timeoutMs);
    // Ends every wait at once.
    void Interrupt();

    // A stream whose host stalls keeps this many reports; later ones merge
    // into the last, so it loses steps but never the latest state.
    static constexpr size_t kMaxQueuedReports = 1024;

private:
    void Queue(const Report& report);

    ControlState _state;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::map<const void*, std::deque<Report>> _streams;
    bool _gone = false;
    bool _streamSeen = false;
    bool _interrupted = false;
};
