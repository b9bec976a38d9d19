#pragma once

// The state of a device's controls and the reports made from its events.

#include "InputKindMap.h"

#include <functional>
#include <vector>

// One control that changed: its kind and its value (a relative axis: the
// deltas summed).
struct ControlChange {
    int kind = 0;
    int value = 0;
};

// What one report of the device changed, in the order it changed them.
using Report = std::vector<ControlChange>;

// One event as the kernel hands it over.
struct InputEvent {
    int type = 0;
    int code = 0;
    int value = 0;
};

// Cuts the device's events into frames (everything up to SYN_REPORT). A
// SYN_DROPPED throws the frame under way away, as libevdev asks of its
// callers; the device must then be resynchronised.
class EventFramer {
public:
    enum class Step { kPending, kFrameComplete, kDropped };

    Step Add(const InputEvent& event);
    // The frame that the last kFrameComplete ended; consumed by the next Add.
    const std::vector<InputEvent>& Frame() const { return _frame; }

private:
    std::vector<InputEvent> _frame;
    bool _complete = false;
};

// The last value of every key, absolute axis and switch, as hosts were told.
class ControlState {
public:
    // The controls' values at start come from the description the map was
    // made from.
    ControlState(const InputKindMap& map, const std::vector<InputControl>& controls);

    // One frame's changes: a key, axis or switch whose value differs (a key's
    // repeat, 2, is always a change), a relative axis that moved. A control
    // changed twice in a frame comes once, at its first place, with its last
    // value (a relative axis: the sum).
    Report ApplyFrame(const std::vector<InputEvent>& frame);
    // After a SYN_DROPPED: the controls whose value differs from what the
    // device says now (keys compared as up or down), which become the state.
    Report Resync(const std::function<int(int type, int code)>& deviceValue);
    // What a new stream starts with: every absolute axis and switch, and
    // every key held down.
    Report Snapshot() const;
    int Value(int kind) const { return _values[kind]; }

    // Adds a later report to an earlier one: a control in both keeps its
    // place and takes the later value (relative axes: the sum).
    void Merge(Report* earlier, const Report& later) const;

private:
    void Note(Report* report, int kind, int value) const;

    const InputKindMap& _map;
    std::vector<int> _values;
};
