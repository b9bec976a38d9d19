#pragma once

// Where a daemon's input events come from: a Linux input device or a recording.

#include "ControlState.h"
#include "InputKindMap.h"

class InputSource {
public:
    enum class Read { kEvent, kDropped, kIdle, kGone };

    virtual ~InputSource() = default;

    // Fixed from opening on.
    virtual const InputDescription& Description() const = 0;
    // The next event, waiting at most timeoutMs for it: kEvent with the
    // event, kDropped after a SYN_DROPPED (events were lost; DeviceValue
    // gives the device's state once resynchronised, as libevdev does), kIdle
    // when nothing came (or Interrupt), kGone when the device has gone.
    // One thread reads.
    virtual Read Next(InputEvent* event, int timeoutMs) = 0;
    // The device's own value of a key, absolute axis or switch now; on the
    // reading thread.
    virtual int DeviceValue(int type, int code) const = 0;
    // Makes a Next under way return kIdle soon; from any thread.
    virtual void Interrupt() = 0;
    // A recording plays from the first host stream on; a device is read from
    // the start, so that its state is always known.
    virtual bool PlaysFromFirstStream() const { return false; }
};
