// Owned Unicode text held as UTF-8.

#include "QORUnicodeString.h"

namespace {

bool IsContinuationByte(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Bytes a sequence starting with this lead byte claims, 1 for a stray byte.
size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

} // namespace

int QORUnicodeString::Length() const
{
    int characters = 0;
    size_t position = 0;
    while (position < _text.size()) {
        size_t claimed = SequenceLength(static_cast<unsigned char>(_text[position]));
        size_t taken = 1;
        while (taken < claimed && position + taken < _text.size()
               && IsContinuationByte(static_cast<unsigned char>(_text[position + taken])))
            ++taken;
        // A truncated sequence counts byte by byte.
        if (taken < claimed)
            taken = 1;
        position += taken;
        ++characters;
    }
    return characters;
}
