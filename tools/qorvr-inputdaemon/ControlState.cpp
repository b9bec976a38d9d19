// Frames of input events, and the changes they make to a device's controls.

#include "ControlState.h"

#include <linux/input.h>

#include <climits>

namespace {

// Turns raw input events into reports of the controls that changed. EventFramer gathers events
// until a SYN_REPORT closes the frame; ApplyFrame then compares that frame with the stored values,
// updates them and returns the differences. Resync does the same against values asked from the
// device, and Snapshot reads the stored values without changing them. Reports from frames and from
// Merge both go through Note, which keeps one entry per kind. The stored values are indexed by
// kind, in the order of the map's Kinds().
int SaturatingSum(int a, int b)
{
    // The sum is made in long long so that it cannot overflow before the clamp: INT_MAX plus 1
    // comes back as INT_MAX.
    long long sum = static_cast<long long>(a) + b;
    if (sum > INT_MAX)
        return INT_MAX;
    if (sum < INT_MIN)
        return INT_MIN;
    return static_cast<int>(sum);
}

} // namespace

EventFramer::Step EventFramer::Add(const InputEvent& event)
{
    // A finished frame is cleared only here, on the next Add, because Frame() hands it out by
    // reference.
    if (_complete) {
        _frame.clear();
        _complete = false;
    }
    if (event.type == EV_SYN && event.code == SYN_DROPPED) {
        _frame.clear();
        return Step::kDropped;
    }
    if (event.type == EV_SYN && event.code == SYN_REPORT) {
        _complete = true;
        return Step::kFrameComplete;
    }
    _frame.push_back(event);
    return Step::kPending;
}

ControlState::ControlState(const InputKindMap& map, const std::vector<InputControl>& controls)
    : _map(map), _values(map.Kinds().size(), 0)
{
    for (const InputControl& control : controls) {
        int kind = map.Find(control.type, control.code);
        // A relative axis has no lasting position, so its slot keeps the initial 0.
        if (kind >= 0 && !map.IsRelative(kind))
            _values[kind] = control.value;
    }
}

void ControlState::Note(Report* report, int kind, int value) const
{
    for (ControlChange& change : *report) {
        if (change.kind != kind)
            continue;
        // Deltas 3 and then -1 in one report become 2, while a key or axis simply takes the newer
        // value.
        change.value = _map.IsRelative(kind) ? SaturatingSum(change.value, value) : value;
        return;
    }
    report->push_back({kind, value});
}

Report ControlState::ApplyFrame(const std::vector<InputEvent>& frame)
{
    Report report;
    for (const InputEvent& event : frame) {
        int kind = _map.Find(event.type, event.code);
        if (kind < 0)
            continue;
        if (_map.IsRelative(kind)) {
            // Only single zero deltas are skipped: +1 followed by -1 in one frame leaves an entry
            // with value 0.
            if (event.value != 0)
                Note(&report, kind, event.value);
            continue;
        }
        // The first repeat stores 2, so without this exception the following repeats would equal
        // the stored value and be dropped.
        bool repeat = event.type == EV_KEY && event.value == 2;
        if (event.value == _values[kind] && !repeat)
            continue;
        _values[kind] = event.value;
        Note(&report, kind, event.value);
    }
    return report;
}

Report ControlState::Resync(const std::function<int(int type, int code)>& deviceValue)
{
    Report report;
    const std::vector<InputKind>& kinds = _map.Kinds();
    for (size_t kind = 0; kind < kinds.size(); ++kind) {
        if (kinds[kind].type == EV_REL)
            continue;
        int now = deviceValue(kinds[kind].type, kinds[kind].code);
        // A repeating key is stored as 2 while the device may say 1; both mean down, so that is no
        // change.
        bool same = kinds[kind].type == EV_KEY ? (now != 0) == (_values[kind] != 0) : now == _values[kind];
        if (same)
            continue;
        _values[kind] = now;
        report.push_back({static_cast<int>(kind), now});
    }
    return report;
}

Report ControlState::Snapshot() const
{
    Report report;
    const std::vector<InputKind>& kinds = _map.Kinds();
    for (size_t kind = 0; kind < kinds.size(); ++kind) {
        bool shown = kinds[kind].type == EV_ABS || kinds[kind].type == EV_SW ||
                     (kinds[kind].type == EV_KEY && _values[kind] != 0);
        if (shown)
            report.push_back({static_cast<int>(kind), _values[kind]});
    }
    return report;
}

void ControlState::Merge(Report* earlier, const Report& later) const
{
    // A key pressed in the earlier report and released in the later one ends as a single change
    // with value 0.
    for (const ControlChange& change : later)
        Note(earlier, change.kind, change.value);
}
