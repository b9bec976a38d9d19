// What qorvr-monitor prints of one device event, in its two forms.

#include "EventLine.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence that starts at text[at], 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included).
size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    // Bytes are compared unsigned, because a plain char may be signed and would then make every
    // byte from 0x80 up negative.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = 0;
    unsigned int value = 0;
    // C0 and C1 could only begin overlong forms and F5 upward would pass U+10FFFF, so they fall to
    // the last branch, as a stray continuation byte does.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused here, before the loop reads its bytes.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, an overlong form, and ED
    // A0 80 to 0xD800, a surrogate.
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    return length;
}

// print turns one value into its text, so the caller decides whether the result is valid JSON; an
// empty vector gives "[]".
template <typename Value, typename Print>
std::string Array(const std::vector<Value>& values, Print print)
{
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            text += ",";
        text += print(values[i]);
    }
    return text + "]";
}

std::string Integer(int value)
{
    return std::to_string(value);
}

// A boolean travels as an int: any value but 0 is true.
std::string Boolean(int value)
{
    return value ? "1" : "0";
}

// Text lines are for reading: six significant digits ("nan", "inf" too).
std::string TextDouble(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

} // namespace

std::string TextName(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        // Without the cast, bytes of a UTF-8 name could count as below 0x20 and be escaped; they
        // pass through unchanged.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    // Each branch moves at forward itself, by one byte or by a whole sequence.
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
            ++at;
        } else if (c < 0x80) {
            quoted += static_cast<char>(c);
            ++at;
        } else if (size_t length = Utf8SequenceLength(text, at)) {
            quoted.append(text, at, length);
            at += length;
        } else {
            quoted += "\\ufffd";
            ++at;
        }
    }
    return quoted + "\"";
}

std::string JsonDouble(double value)
{
    if (!std::isfinite(value))
        return "null";
    // Shortest round-trip form; "1e+300" and "-0" are valid JSON numbers.
    char buffer[64];
    // to_chars writes no terminating zero, so the string is built from the two ends.
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string StampText(int seconds, int subSeconds)
{
    // Widened before multiplying: 3000 seconds are already 3000000000 microseconds, too many for a
    // 32-bit int.
    long long micro = static_cast<long long>(seconds) * 1000000LL + subSeconds;
    // The sign is kept apart because the whole seconds may be 0: -1 and 500000 make -500000
    // microseconds, printed as "-0.500000".
    const char* sign = micro < 0 ? "-" : "";
    unsigned long long magnitude = micro < 0 ? static_cast<unsigned long long>(-micro) : micro;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%s%llu.%06llu", sign, magnitude / 1000000ULL, magnitude % 1000000ULL);
    return buffer;
}

std::string FormatText(const EventLine& line)
{
    return StampText(line.seconds, line.subSeconds) + " " + TextName(line.device) + " " + TextName(line.kind) + "#" +
           std::to_string(line.number) + " ref=" + std::to_string(line.reference) +
           " id=" + std::to_string(line.identifier) + " ints=" + Array(line.integers, Integer) +
           " bools=" + Array(line.booleans, Boolean) + " doubles=" + Array(line.doubles, TextDouble);
}

std::string FormatJson(const EventLine& line)
{
    // The stamp stands unquoted: it has a digit before its point, as a JSON number must.
    return "{\"time\":" + StampText(line.seconds, line.subSeconds) + ",\"device\":" + JsonString(line.device) +
           ",\"kind\":" + JsonString(line.kind) + ",\"number\":" + std::to_string(line.number) +
           ",\"ref\":" + std::to_string(line.reference) + ",\"id\":" + std::to_string(line.identifier) +
           ",\"ints\":" + Array(line.integers, Integer) +
           ",\"bools\":" + Array(line.booleans, Boolean) +
           ",\"doubles\":" + Array(line.doubles, JsonDouble) + "}";
}
