#pragma once

// What a host is told when the devices it knows change: a device added (a
// daemon listed for the first time), lost (its stream reported the loss, or
// the broker no longer lists it) or back (a daemon of a lost device's name
// listed again; its kinds keep their references, so what followed them
// follows the new daemon).

enum QORDeviceChangeKind { QORDeviceAdded = 1, QORDeviceLost = 2, QORDeviceBack = 3 };

// Called on the thread that applied the change: the main loop's for the
// automatic following, the caller's for ReBuild. The name is valid during the
// call only. A callback may add or remove callbacks; one removed during a
// dispatch is not called afterwards.
using QORDeviceChangeCallback = void (*)(void* clientData, int change, int deviceId, const char* deviceName);

// The word for a change, for messages: "added", "lost", "back"; "changed" else.
inline const char* QORDeviceChangeWord(int change)
{
    switch (change) {
    case QORDeviceAdded:
        return "added";
    case QORDeviceLost:
        return "lost";
    case QORDeviceBack:
        return "back";
    default:
        return "changed";
    }
}
