// The --list text of a device.

#include "DeviceListing.h"

#include <linux/input.h>

#include <cstdio>

namespace {

// Builds the listing text of one device from its description alone, without opening the device.
// Describe writes a line with the place, name and ids, then makes an InputKindMap from the
// controls and adds one KindLine per kind. The controls that the map does not serve come last.
std::string Hex4(int value)
{
    char text[16];
    // The mask keeps the low 16 bits, so the text is four digits even for a negative value: -1
    // gives ffff.
    std::snprintf(text, sizeof text, "%04x", value & 0xffff);
    return text;
}

std::string KindLine(const InputKind& kind)
{
    std::string shape;
    switch (kind.type) {
    case EV_KEY:
        shape = "key: 1 boolean (pressed), 1 integer (0 up, 1 down, 2 repeat)";
        break;
    case EV_ABS:
        // The sign of the minimum picks the range: -128..127 is shown as -1..1, and 0..255 as
        // 0..1.
        shape = "axis " + std::to_string(kind.minimum) + ".." + std::to_string(kind.maximum) + ": 1 double (" +
                (kind.minimum < 0 ? "-1..1" : "0..1") + "), 1 integer (raw)";
        break;
    case EV_REL:
        shape = "relative: 1 integer (the deltas summed)";
        break;
    default:
        shape = "switch: 1 boolean";
        break;
    }
    char line[160];
    // Names are padded to 22 columns so that the shapes line up; a longer name pushes its shape to
    // the right.
    std::snprintf(line, sizeof line, "    %-22s %s\n", kind.name.c_str(), shape.c_str());
    return line;
}

} // namespace

std::string DeviceListing::Describe(const std::string& where, const InputDescription& description)
{
    std::string text = where + "  \"" + description.name + "\"  bus " + Hex4(description.bustype) + " vendor " +
                       Hex4(description.vendor) + " product " + Hex4(description.product) + "\n";
    InputKindMap map(description.controls);
    for (const InputKind& kind : map.Kinds())
        text += KindLine(kind);
    if (map.Kinds().empty())
        text += "    no kinds to serve\n";
    for (const std::string& unserved : map.Unserved())
        text += "    not served: " + unserved + "\n";
    return text;
}
