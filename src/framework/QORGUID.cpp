// 128-bit identifiers: comparison and conversion to and from their braced text.

#include "QORGUID.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Compares 128-bit identifiers and converts them to and from text. Reading moves a cursor that
// ReadHex and Expect advance only on success, and fills a local result, so the caller's identifier
// changes only once the whole text has parsed.
const QORCLSID CLSID_QORMetaClass = {0x51A0C3E1, 0x0B7D, 0x4F2A, {0x9C, 0x41, 0x6E, 0x2D, 0x17, 0x80, 0x00, 0x01}};

bool operator==(const QORGUID& a, const QORGUID& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

int QORGUIDToString(const QORGUID& id, char* buffer, int size)
{
    if (!buffer || size < 39)
        return -1;
    std::snprintf(buffer, static_cast<size_t>(size), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.data1), static_cast<unsigned>(id.data2), static_cast<unsigned>(id.data3),
                  id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6],
                  id.data4[7]);
    return 0;
}

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast keeps toupper defined for characters that are negative where char is signed.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads exactly count hex digits; false on anything else.
bool ReadHex(const char*& text, int count, unsigned long long* value)
{
    *value = 0;
    for (int i = 0; i < count; ++i) {
        // A NUL is no hex digit, so a text that ends early fails here before anything past its end
        // is read. For "1F" the value goes from 0 to 1 to 31.
        int digit = HexValue(text[i]);
        if (digit < 0)
            return false;
        *value = (*value << 4) | static_cast<unsigned>(digit);
    }
    text += count;
    return true;
}

bool Expect(const char*& text, char c)
{
    if (*text != c)
        return false;
    ++text;
    return true;
}

} // namespace

int QORGUIDFromString(const char* text, QORGUID* id)
{
    if (!text || !id)
        return -1;
    // An opening brace makes the closing one required; a bare text with a closing brace fails the
    // end check below.
    const bool braced = *text == '{';
    if (braced)
        ++text;
    unsigned long long part = 0;
    QORGUID result{};
    if (!ReadHex(text, 8, &part))
        return -1;
    result.data1 = static_cast<std::uint32_t>(part);
    if (!Expect(text, '-') || !ReadHex(text, 4, &part))
        return -1;
    result.data2 = static_cast<std::uint16_t>(part);
    if (!Expect(text, '-') || !ReadHex(text, 4, &part))
        return -1;
    result.data3 = static_cast<std::uint16_t>(part);
    if (!Expect(text, '-'))
        return -1;
    for (int i = 0; i < 8; ++i) {
        // The last dash falls after two bytes: "0280-030B" gives 02 and 80, then the dash, then 03
        // and 0B.
        if (i == 2 && !Expect(text, '-'))
            return -1;
        if (!ReadHex(text, 2, &part))
            return -1;
        result.data4[i] = static_cast<std::uint8_t>(part);
    }
    if (braced && !Expect(text, '}'))
        return -1;
    if (*text != '\0')
        return -1;
    *id = result;
    return 0;
}
