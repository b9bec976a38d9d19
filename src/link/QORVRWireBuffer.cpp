// Non-blocking token parsing and writing over byte buffers.
#include "QORVRWireBuffer.h"

#include "QORSockets.h"

#include <cstring>

namespace {

// Reads and writes tokens made of a type byte and a big-endian payload; a string carries a
// four-byte length before its text. FrontTokenLength works out how long the front token is, and
// TakeString and TakeToken compare that with what is buffered before they copy and consume it.
// Consuming only moves an offset, and Append later reclaims the space. The writers produce the
// same layout at the end of an output string.
uint32_t BigEndian32(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void AppendBigEndian32(std::string* out, uint32_t value)
{
    char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out->append(bytes, 4);
}

} // namespace

unsigned char QORVRWireInput::PeekType() const
{
    return Size() == 0 ? 0 : static_cast<unsigned char>(_bytes[_begin]);
}

size_t QORVRWireInput::FrontTokenLength() const
{
    switch (PeekType()) {
    case 0: return 0;
    case kQORVRIntType: return kQORVRIntTokenSize;
    case kQORVRDoubleType: return kQORVRDoubleTokenSize;
    case kQORVRStringType: {
        // The length field is complete only once five bytes are in.
        if (Size() < 5)
            return 0;
        uint32_t length = BigEndian32(Data() + 1);
        // Tested before the text arrives, so an oversized string is refused at once instead of
        // being waited for.
        if (length > QORSockets::kMaxStringLength)
            return SIZE_MAX;
        return 5 + size_t(length);
    }
    default: return SIZE_MAX;
    }
}

QORVRWireInput::Result QORVRWireInput::TakeString(char* buffer, size_t size)
{
    buffer[0] = '\0';
    size_t length = FrontTokenLength();
    if (length == SIZE_MAX || (length != 0 && PeekType() != kQORVRStringType))
        return kBroken;
    if (length == 0 || Size() < length)
        return kNeedMore;
    size_t text = length - 5;
    // With a 64-byte buffer and 100 characters, 63 are kept, yet all 105 bytes are consumed so
    // that the next token starts in the right place.
    size_t kept = text < size - 1 ? text : size - 1;
    std::memcpy(buffer, Data() + 5, kept);
    buffer[kept] = '\0';
    Consume(length);
    return kTaken;
}

QORVRWireInput::Result QORVRWireInput::TakeInt(int32_t* value)
{
    if (Size() == 0)
        return kNeedMore;
    // Tested before the size, so a wrong type is reported from its first byte.
    if (PeekType() != kQORVRIntType)
        return kBroken;
    if (Size() < kQORVRIntTokenSize)
        return kNeedMore;
    *value = QORVRIntTokenValue(Data());
    Consume(kQORVRIntTokenSize);
    return kTaken;
}

QORVRWireInput::Result QORVRWireInput::TakeToken(std::string* out)
{
    size_t length = FrontTokenLength();
    if (length == SIZE_MAX)
        return kBroken;
    if (length == 0 || Size() < length)
        return kNeedMore;
    out->append(Data(), length);
    Consume(length);
    return kTaken;
}

void QORVRWireInput::Append(const char* bytes, size_t count)
{
    // Keeps the buffer from growing by the bytes already taken.
    if (_begin == _bytes.size()) {
        Clear();
    } else if (_begin > 65536 && _begin * 2 > _bytes.size()) {
        // Erasing moves the unread bytes down, so it waits until the taken part is the larger one:
        // at 70000 taken of 130000, 60000 bytes move. A mark obtained earlier is no longer valid
        // after this.
        _bytes.erase(0, _begin);
        _begin = 0;
    }
    _bytes.append(bytes, count);
}

void QORVRWireInput::Consume(size_t count)
{
    // The bytes stay in place, which is what lets Rewind go back to a mark.
    _begin += count;
}

void QORVRWireInput::Clear()
{
    _bytes.clear();
    _begin = 0;
}

void QORVRAppendString(std::string* out, const char* text)
{
    size_t length = text ? std::strlen(text) : 0;
    // Nothing at all is written for a text that is too long, not even the type byte.
    if (length > QORSockets::kMaxStringLength)
        return;
    out->push_back(char(kQORVRStringType));
    AppendBigEndian32(out, uint32_t(length));
    // A null text gives an empty string token of five bytes.
    out->append(text ? text : "", length);
}

int32_t QORVRIntTokenValue(const char* token)
{
    return static_cast<int32_t>(BigEndian32(token + 1));
}

void QORVRWriteIntValue(char* token, int32_t value)
{
    const auto bits = uint32_t(value);
    const char bytes[4] = {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
    // Overwrites the four bytes after the type byte, so the token keeps its length and what
    // follows it does not move.
    std::memcpy(token + 1, bytes, 4);
}

void QORVRAppendInt(std::string* out, int32_t value)
{
    out->push_back(char(kQORVRIntType));
    AppendBigEndian32(out, uint32_t(value));
}
