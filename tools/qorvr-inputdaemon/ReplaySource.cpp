// Playing an evemu recording, read with libevemu, as a device.

#include "ReplaySource.h"

#include <evemu.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Loads a whole evemu recording into memory and replays it against a steady clock. Open parses the
// description and the events, keeps copies of both and releases the file and the evemu handle.
// Next starts the clock on its first call, waits until the event at _next is due, applies it to
// _deviceState and hands it over; DeviceValue reads that state on the same thread. The mutex and
// condition variable let Interrupt end a wait from another thread.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct EvemuDeleter {
    void operator()(evemu_device* device) const { evemu_delete(device); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;
using UniqueEvemu = std::unique_ptr<evemu_device, EvemuDeleter>;

constexpr int kDescribedTypes[] = {EV_KEY, EV_REL, EV_ABS, EV_SW, EV_FF, EV_LED};

// libevemu stops at the line it could not take, so the file position after
// a failed read is the end of that line: count the lines up to there.
std::string DescribeBadLine(const std::string& path, long offset)
{
    std::ifstream file(path, std::ios::binary);
    std::string line;
    int number = 0;
    long start = 0;
    while (std::getline(file, line)) {
        ++number;
        long end = start + static_cast<long>(line.size()) + 1;
        if (end >= offset)
            break;
        start = end;
    }
    if (line.size() > 80)
        line = line.substr(0, 77) + "...";
    return path + " line " + std::to_string(number) + ": not a valid evemu recording line: \"" + line + "\"";
}

InputDescription DescribeRecordedDevice(const evemu_device* device)
{
    InputDescription description;
    description.name = evemu_get_name(device);
    description.bustype = static_cast<int>(evemu_get_id_bustype(device));
    description.vendor = static_cast<int>(evemu_get_id_vendor(device));
    description.product = static_cast<int>(evemu_get_id_product(device));
    description.version = static_cast<int>(evemu_get_id_version(device));
    for (int type : kDescribedTypes) {
        if (!evemu_has_bit(device, type))
            continue;
        for (int code = 0; code <= libevdev_event_type_get_max(type); ++code) {
            if (!evemu_has_event(device, type, code))
                continue;
            InputControl control{type, code, 0, 0, 0};
            if (type == EV_ABS) {
                control.minimum = evemu_get_abs_minimum(device, code);
                control.maximum = evemu_get_abs_maximum(device, code);
                control.value = evemu_get_abs_current_value(device, code);
            }
            description.controls.push_back(control);
        }
    }
    return description;
}

} // namespace

// *invalid is true only while the content is being parsed, so a file that cannot be opened or a
// lack of memory leaves it false, and success resets it. The callers in main.cpp turn it into exit
// code 2 instead of 1.
std::unique_ptr<ReplaySource> ReplaySource::Open(const std::string& path, double speed, bool loop,
                                                 std::string* error, bool* invalid)
{
    *invalid = false;
    UniqueFile file(std::fopen(path.c_str(), "r"));
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    UniqueEvemu device(evemu_new(nullptr));
    if (!device) {
        *error = "out of memory reading " + path;
        return nullptr;
    }
    *invalid = true;
    if (evemu_read(device.get(), file.get()) <= 0) {
        long offset = std::ftell(file.get());
        *error = offset <= 0 ? path + " is empty: no evemu device description"
                             : DescribeBadLine(path, offset);
        return nullptr;
    }
    std::vector<TimedEvent> events;
    input_event raw{};
    int result = 0;
    // A positive result is an event, zero ends the recording, and a negative one is a line that
    // could not be taken.
    while ((result = evemu_read_event(file.get(), &raw)) > 0) {
        long long microseconds = static_cast<long long>(raw.input_event_sec) * 1000000 + raw.input_event_usec;
        events.push_back({microseconds, {raw.type, raw.code, raw.value}});
    }
    if (result < 0) {
        *error = DescribeBadLine(path, std::ftell(file.get()));
        return nullptr;
    }
    *invalid = false;
    return std::unique_ptr<ReplaySource>(
        new ReplaySource(DescribeRecordedDevice(device.get()), std::move(events), speed, loop));
}

ReplaySource::ReplaySource(InputDescription description, std::vector<TimedEvent> events, double speed, bool loop)
    : _description(std::move(description)), _events(std::move(events)), _speed(speed), _loop(loop)
{
    // This fixes which codes have a state at all, since ApplyToDevice adds no entries. Axes start
    // at their recorded value, other controls at 0.
    for (const InputControl& control : _description.controls)
        _deviceState[{control.type, control.code}] = control.value;
}

ReplaySource::Clock::time_point ReplaySource::DueTime(size_t index) const
{
    // An event stamped earlier than the first is due at the start of the pass. At speed 2, an
    // event 3000000 microseconds after the first is due 1500000 after _passStart.
    long long sinceFirst = std::max(0LL, _events[index].microseconds - _events.front().microseconds);
    return _passStart + std::chrono::microseconds(static_cast<long long>(sinceFirst / _speed));
}

bool ReplaySource::StartNextPass()
{
    if (!_loop || _events.empty())
        return false;
    Clock::time_point end = DueTime(_events.size() - 1);
    // The new pass starts from the time the last event was due, not from now, so late reads do not
    // add up over the passes. If the events span only 3 ms, it starts 10 ms after the previous
    // pass did.
    _passStart = std::max(end, _passStart + kShortestPass);
    _next = 0;
    return true;
}

void ReplaySource::ApplyToDevice(const InputEvent& event)
{
    auto state = _deviceState.find({event.type, event.code});
    if (state != _deviceState.end() && event.type != EV_REL)
        state->second = event.value;
}

// Consumes the events at once, without waiting for their times, and also ends when the recording
// runs out before a SYN_REPORT.
void ReplaySource::SkipDroppedEvents()
{
    while (_next < _events.size()) {
        const InputEvent& skipped = _events[_next++].event;
        ApplyToDevice(skipped);
        if (skipped.type == EV_SYN && skipped.code == SYN_REPORT)
            return;
    }
}

InputSource::Read ReplaySource::Next(InputEvent* event, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(_mutex);
    if (!_started) {
        _started = true;
        _passStart = Clock::now();
    }
    if (_next >= _events.size() && !StartNextPass()) {
        if (!_loop)
            return Read::kGone;
        // A looping recording gets here only when it has no events; waiting out the timeout keeps
        // the caller from spinning.
        _interrupt.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return _interrupted; });
        return Read::kIdle;
    }
    Clock::time_point due = DueTime(_next);
    Clock::time_point until = std::min(due, Clock::now() + std::chrono::milliseconds(timeoutMs));
    // After an interrupt or a timeout _next has not moved, so a later call tries the same event
    // again.
    if (_interrupt.wait_until(guard, until, [this] { return _interrupted; }) || Clock::now() < due)
        return Read::kIdle;
    *event = _events[_next++].event;
    ApplyToDevice(*event);
    if (event->type == EV_SYN && event->code == SYN_DROPPED) {
        SkipDroppedEvents();
        return Read::kDropped;
    }
    return Read::kEvent;
}

int ReplaySource::DeviceValue(int type, int code) const
{
    auto state = _deviceState.find({type, code});
    return state == _deviceState.end() ? 0 : state->second;
}

void ReplaySource::Interrupt()
{
    // Setting the flag under the mutex keeps a Next that has just checked it from falling asleep
    // without noticing. The flag stays set, so later waits end at once too.
    std::lock_guard<std::mutex> guard(_mutex);
    _interrupted = true;
    _interrupt.notify_all();
}
