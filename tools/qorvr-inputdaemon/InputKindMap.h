#pragma once

// The kinds a Linux input device is served as: one kind per control, named by
// the kernel's code name, with the values of its records.

#include <map>
#include <string>
#include <utility>
#include <vector>

// One code a device has (EV_KEY, EV_REL, EV_ABS, EV_SW, and EV_FF / EV_LED,
// which are listed but not served). For EV_ABS the kernel's range; value is
// the control's state when the device was opened.
struct InputControl {
    int type = 0;
    int code = 0;
    int minimum = 0;
    int maximum = 0;
    int value = 0;
};

// What a device says about itself: a real device's or a recording's.
struct InputDescription {
    std::string name;
    int bustype = 0;
    int vendor = 0;
    int product = 0;
    int version = 0;
    std::vector<InputControl> controls;
};

struct InputKind {
    std::string name;
    int type = 0;
    int code = 0;
    int integers = 0;
    int booleans = 0;
    int doubles = 0;
    int minimum = 0;
    int maximum = 0;
};

// The values of one record, as many of each as its kind declares.
struct RecordValues {
    std::vector<int> integers;
    std::vector<int> booleans;
    std::vector<double> doubles;
};

// Keys and buttons: 1 boolean (pressed) and 1 integer (0 up, 1 down, 2
// repeat). Absolute axes: 1 double (scaled, below) and 1 integer (raw).
// Relative axes: 1 integer (the deltas summed). Switches: 1 boolean.
// Multitouch slots (ABS_MT_*), force feedback and LEDs are not served; they
// are named in Unserved(). Kinds come in the kernel's order: keys, relative
// axes, absolute axes, switches, each by code.
class InputKindMap {
public:
    explicit InputKindMap(std::vector<InputControl> controls);

    const std::vector<InputKind>& Kinds() const { return _kinds; }
    // The kind serving that code, or -1.
    int Find(int type, int code) const;
    // What the device has that no kind serves, one phrase each.
    const std::vector<std::string>& Unserved() const { return _unserved; }
    // The record of a kind for that value (a relative axis: the summed deltas).
    RecordValues Values(int kind, int value) const;
    bool IsRelative(int kind) const;

    // The kernel's name of the code ("BTN_SOUTH", "ABS_HAT0X"); a code the
    // kernel headers of the build do not name becomes "KEY_0x21f".
    static std::string CodeName(int type, int code);
    // Linear from [minimum, maximum] to [-1, 1] when the minimum is negative,
    // else to [0, 1]; values outside the range are held at its ends, and an
    // empty range gives 0.
    static double Scale(int value, int minimum, int maximum);

private:
    void AddKind(const InputControl& control);
    void NoteUnserved(const std::string& what);

    std::vector<InputKind> _kinds;
    std::map<std::pair<int, int>, int> _byCode;
    std::vector<std::string> _unserved;
};
