// The reports of a device, queued for each host stream.

#include "ReportHub.h"

#include <chrono>

// Fans the reports of one device out to a queue per stream, with one mutex guarding the state, the
// queues and the flags. Publishing runs a frame or a resynchronisation through _state and copies
// the resulting report to the open streams; TakeReports opens a stream on its first call, waits
// and then empties its queue. A single condition variable serves all waits, so each waiter checks
// its own condition again when woken.
ReportHub::ReportHub(const InputKindMap& map, const std::vector<InputControl>& controls) : _state(map, controls) {}

// The caller must hold _mutex. An empty report is dropped here, so it wakes nobody.
void ReportHub::Queue(const Report& report)
{
    if (report.empty())
        return;
    for (auto& [stream, queue] : _streams) {
        if (queue.size() < kMaxQueuedReports)
            queue.push_back(report);
        else
            _state.Merge(&queue.back(), report);
    }
    _changed.notify_all();
}

void ReportHub::PublishFrame(const std::vector<InputEvent>& frame)
{
    std::lock_guard<std::mutex> guard(_mutex);
    Queue(_state.ApplyFrame(frame));
}

void ReportHub::PublishResync(const std::function<int(int type, int code)>& deviceValue)
{
    std::lock_guard<std::mutex> guard(_mutex);
    Queue(_state.Resync(deviceValue));
}

void ReportHub::MarkGone()
{
    std::lock_guard<std::mutex> guard(_mutex);
    _gone = true;
    _changed.notify_all();
}

bool ReportHub::IsGone() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _gone;
}

ReportHub::Taken ReportHub::TakeReports(const void* stream, bool merge, int timeoutMs, std::vector<Report>* reports)
{
    reports->clear();
    std::unique_lock<std::mutex> guard(_mutex);
    auto found = _streams.find(stream);
    if (found == _streams.end()) {
        found = _streams.emplace(stream, std::deque<Report>{}).first;
        // Taken under the same lock that publishing needs, so a frame is either part of the
        // snapshot or queued after it.
        Report snapshot = _state.Snapshot();
        if (!snapshot.empty())
            found->second.push_back(snapshot);
        _streamSeen = true;
        _changed.notify_all();
    }
    // This reference stays in use while the wait releases the mutex. Other streams may open and
    // close meanwhile, as map references survive that, but this stream must not be closed until
    // the call returns.
    std::deque<Report>& queue = found->second;
    _changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                      [&] { return !queue.empty() || _gone || _interrupted; });
    if (queue.empty())
        return _gone ? Taken::kGone : Taken::kIdle;
    if (merge) {
        reports->push_back(std::move(queue.front()));
        for (size_t i = 1; i < queue.size(); ++i)
            _state.Merge(&reports->back(), queue[i]);
    } else {
        reports->assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    }
    queue.clear();
    return Taken::kReports;
}

void ReportHub::CloseStream(const void* stream)
{
    std::lock_guard<std::mutex> guard(_mutex);
    _streams.erase(stream);
    _changed.notify_all();
}

int ReportHub::StreamCount() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return static_cast<int>(_streams.size());
}

bool ReportHub::WaitForFirstStream(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(_mutex);
    // An interrupt ends the wait as well, so _streamSeen decides the result. It stays true after
    // the stream has closed.
    return _changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [this] { return _streamSeen || _interrupted; }) &&
           _streamSeen;
}

void ReportHub::Interrupt()
{
    std::lock_guard<std::mutex> guard(_mutex);
    _interrupted = true;
    _changed.notify_all();
}
