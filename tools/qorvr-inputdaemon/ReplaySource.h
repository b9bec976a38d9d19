#pragma once

// An evemu recording played back as if it were the device.

#include "InputSource.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The whole recording is read by libevemu when it opens (the "# EVEMU"
// description and the "E:" events), with no device created; it then plays
// with the recording's timing divided by speed, from the first Next on.
// At its end the device is gone, unless it loops. A SYN_DROPPED in the
// recording stands for the kernel's: the events after it, up to and with the
// next SYN_REPORT, are not handed over, but count in the device's state that
// DeviceValue gives, as a real device's would after the ioctls.
class ReplaySource : public InputSource {
public:
    // Null with a message when the file cannot be read (*invalid false) or is
    // no valid recording (*invalid true; the message names the line).
    static std::unique_ptr<ReplaySource> Open(const std::string& path, double speed, bool loop,
                                              std::string* error, bool* invalid);

    const InputDescription& Description() const override { return _description; }
    Read Next(InputEvent* event, int timeoutMs) override;
    int DeviceValue(int type, int code) const override;
    void Interrupt() override;
    bool PlaysFromFirstStream() const override { return true; }

    // The shortest pass of a looping recording, so that one whose events all
    // share a time does not spin.
    static constexpr std::chrono::milliseconds kShortestPass{10};

private:
    using Clock = std::chrono::steady_clock;
    struct TimedEvent {
        long long microseconds = 0;
        InputEvent event;
    };

    ReplaySource(InputDescription description, std::vector<TimedEvent> events, double speed, bool loop);
    Clock::time_point DueTime(size_t index) const;
    bool StartNextPass();
    void ApplyToDevice(const InputEvent& event);
    void SkipDroppedEvents();

    InputDescription _description;
    std::vector<TimedEvent> _events;
    double _speed;
    bool _loop;
    bool _started = false;
    Clock::time_point _passStart;
    size_t _next = 0;
    std::map<std::pair<int, int>, int> _deviceState;

    std::mutex _mutex;
    std::condition_variable _interrupt;
    bool _interrupted = false;
};
