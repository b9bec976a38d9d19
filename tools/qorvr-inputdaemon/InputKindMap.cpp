// The kinds of a Linux input device, from its capabilities.

#include "InputKindMap.h"

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <algorithm>
#include <cstdio>

namespace {

// Turns a device's list of controls into the indexed kinds it is served as, and later turns raw
// values into records of those kinds. The constructor sorts the controls, passes the served ones
// to AddKind and notes each unserved class once. AddKind fixes a kind's position and how many
// values it carries; Find leads from type and code back to that position, and Values fills the
// same counts, scaling axes through Scale.
bool IsMultitouch(const InputControl& control)
{
    return control.type == EV_ABS && control.code >= ABS_MT_SLOT;
}

} // namespace

InputKindMap::InputKindMap(std::vector<InputControl> controls)
{
    // Type numbers rise from EV_KEY through EV_REL and EV_ABS to EV_SW, so sorting by type and
    // then code makes the kind indexes independent of the order the controls came in.
    std::sort(controls.begin(), controls.end(), [](const InputControl& a, const InputControl& b) {
        return a.type != b.type ? a.type < b.type : a.code < b.code;
    });
    for (const InputControl& control : controls) {
        // Tested first because multitouch codes are EV_ABS too and would otherwise become ordinary
        // axes.
        if (IsMultitouch(control))
            NoteUnserved("multitouch slots (ABS_MT_*)");
        else if (control.type == EV_FF)
            NoteUnserved("force feedback (EV_FF)");
        else if (control.type == EV_LED)
            NoteUnserved("LEDs (EV_LED)");
        else if (control.type == EV_KEY || control.type == EV_REL || control.type == EV_ABS || control.type == EV_SW)
            AddKind(control);
    }
}

void InputKindMap::AddKind(const InputControl& control)
{
    if (_byCode.count({control.type, control.code}))
        return;
    InputKind kind;
    kind.name = CodeName(control.type, control.code);
    kind.type = control.type;
    kind.code = control.code;
    switch (control.type) {
    case EV_KEY:
        kind.integers = 1;
        kind.booleans = 1;
        break;
    case EV_ABS:
        kind.integers = 1;
        kind.doubles = 1;
        kind.minimum = control.minimum;
        kind.maximum = control.maximum;
        break;
    case EV_REL:
        kind.integers = 1;
        break;
    default:
        kind.booleans = 1;
        break;
    }
    // Taken before the push, the size is the index the new kind is about to get.
    _byCode[{control.type, control.code}] = static_cast<int>(_kinds.size());
    _kinds.push_back(kind);
}

void InputKindMap::NoteUnserved(const std::string& what)
{
    if (std::find(_unserved.begin(), _unserved.end(), what) == _unserved.end())
        _unserved.push_back(what);
}

int InputKindMap::Find(int type, int code) const
{
    auto found = _byCode.find({type, code});
    return found == _byCode.end() ? -1 : found->second;
}

bool InputKindMap::IsRelative(int kind) const
{
    return _kinds[kind].type == EV_REL;
}

// The kind must be a valid index, so a -1 from Find has to be caught by the caller. A key repeat,
// value 2, gives integer 2 and boolean 1.
RecordValues InputKindMap::Values(int kind, int value) const
{
    const InputKind& shape = _kinds[kind];
    RecordValues values;
    switch (shape.type) {
    case EV_KEY:
        values.integers = {value};
        values.booleans = {value != 0 ? 1 : 0};
        break;
    case EV_ABS:
        values.integers = {value};
        values.doubles = {Scale(value, shape.minimum, shape.maximum)};
        break;
    case EV_REL:
        values.integers = {value};
        break;
    default:
        values.booleans = {value != 0 ? 1 : 0};
        break;
    }
    return values;
}

std::string InputKindMap::CodeName(int type, int code)
{
    if (const char* name = libevdev_event_code_get_name(type, code))
        return name;
    const char* typeName = libevdev_event_type_get_name(type);
    std::string prefix = typeName ? typeName : "EV_0x" + std::to_string(type);
    if (prefix.rfind("EV_", 0) == 0)
        prefix.erase(0, 3);
    char hex[16];
    std::snprintf(hex, sizeof hex, "_0x%x", code);
    return prefix + hex;
}

double InputKindMap::Scale(int value, int minimum, int maximum)
{
    if (maximum <= minimum)
        return 0.0;
    double clamped = std::clamp(static_cast<double>(value), static_cast<double>(minimum), static_cast<double>(maximum));
    // The range is computed in double because maximum - minimum can overflow an int. From 0 to
    // 255, 51 gives 0.2; from -100 to 100, 50 gives 150 / 200 = 0.75, which the next line turns
    // into 0.5.
    double unit = (clamped - minimum) / (static_cast<double>(maximum) - minimum);
    return minimum < 0 ? 2.0 * unit - 1.0 : unit;
}
