// Incremental parsing of value-stream records for readers that never block.
#include "QORRecordReader.h"

#include "QORDaemonConnection.h"

#include <cstdint>
#include <cstring>

namespace {

// Every token opens with one type byte, followed by its payload with the most significant byte
// first. The sizes below include that type byte: 5 is 1 + 4 for an integer, 9 is 1 + 8 for a
// double, and a string's 5 bytes cover its type and length but not its text.
constexpr unsigned char kStringType = 'S';
constexpr unsigned char kIntType = 'I';
constexpr unsigned char kDoubleType = 'D';
constexpr size_t kIntSize = 5;
constexpr size_t kDoubleSize = 9;
constexpr size_t kStringHeaderSize = 5;

uint32_t BigEndian32(const unsigned char* in)
{
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit. Bytes 00 00 01 02 give 258.
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

QORRecordReader::Result TakeDouble(const unsigned char* bytes, size_t count, size_t* used, double* value)
{
    if (count == 0)
        return QORRecordReader::NeedMore;
    if (bytes[0] != kDoubleType)
        return QORRecordReader::Broken;
    if (count < kDoubleSize)
        return QORRecordReader::NeedMore;
    // The high half is widened to 64 bits before it is shifted by 32; a 32-bit value cannot be
    // shifted that far.
    const uint64_t bits = (uint64_t{BigEndian32(bytes + 1)} << 32) | BigEndian32(bytes + 5);
    std::memcpy(value, &bits, sizeof *value);
    *used += kDoubleSize;
    return QORRecordReader::RecordTaken;
}

} // namespace

QORRecordReader::QORRecordReader(const std::vector<QORDaemonEventKind*>& kindByReference,
                                 std::vector<int>& integers, std::vector<int>& booleans,
                                 std::vector<double>& doubles)
    : _kindByReference(kindByReference), _integers(integers), _booleans(booleans), _doubles(doubles)
{
}

// Forgets a half-read record, so the next byte given to Take must be the start of a reference
// token. The owner's arrays keep their old values.
void QORRecordReader::Reset()
{
    _kind = nullptr;
    _taken = nullptr;
    _valueIndex = 0;
}

QORRecordReader::Result QORRecordReader::TakeInt(const unsigned char* bytes, size_t count, size_t* used,
                                                 int* value)
{
    if (count == 0)
        return NeedMore;
    if (bytes[0] != kIntType)
        return Broken;
    if (count < kIntSize)
        return NeedMore;
    *value = static_cast<int32_t>(BigEndian32(bytes + 1));
    *used += kIntSize;
    return RecordTaken;
}

QORRecordReader::Result QORRecordReader::TakeString(const unsigned char* bytes, size_t count, size_t* used,
                                                    char* text, size_t size)
{
    if (count == 0)
        return NeedMore;
    if (bytes[0] != kStringType)
        return Broken;
    if (count < kStringHeaderSize)
        return NeedMore;
    const size_t length = BigEndian32(bytes + 1);
    // Testing size for 0 first keeps size - 1 from wrapping round. With a size of 16, a length of
    // 15 fits beside the terminator and 16 is refused, without waiting for the text to arrive.
    if (size == 0 || length > size - 1)
        return Broken;
    // Nothing is counted in *used until the whole string is there, so the caller must offer the
    // header again together with the text.
    if (count < kStringHeaderSize + length)
        return NeedMore;
    std::memcpy(text, bytes + kStringHeaderSize, length);
    text[length] = '\0';
    *used += kStringHeaderSize + length;
    return RecordTaken;
}

// Resumes from _kind and _valueIndex, which outlive the call. On NeedMore, *used still covers the
// tokens already stored: the caller drops those bytes and next time starts at the first unread
// one, or values would be read twice.
QORRecordReader::Result QORRecordReader::Take(const unsigned char* bytes, size_t count, size_t* used)
{
    *used = 0;
    if (!_kind) {
        int reference = 0;
        const Result result = TakeInt(bytes, count, used, &reference);
        if (result != RecordTaken)
            return result;
        if (reference < 0 || static_cast<size_t>(reference) >= _kindByReference.size() ||
            !_kindByReference[reference])
            return UnknownReference;
        _kind = _kindByReference[reference];
        _valueIndex = 0;
    }
    const int total = _kind->nbIntegers + _kind->nbBooleans + _kind->nbDoubles;
    // A kind without values skips this loop: its reference alone completes the record.
    while (_valueIndex < total) {
        const Result result = TakeValue(bytes + *used, count - *used, used);
        if (result != RecordTaken)
            return result;
        ++_valueIndex;
    }
    // Kind() keeps this answer until another record completes, but the arrays are overwritten as
    // soon as the next record's values arrive.
    _taken = _kind;
    _kind = nullptr;
    return RecordTaken;
}

QORRecordReader::Result QORRecordReader::TakeValue(const unsigned char* bytes, size_t count, size_t* used)
{
    // Values come as integers, then booleans, then doubles, and the index is reduced by each group
    // passed. With 2 integers and 1 boolean, value 3 becomes 1, then 0, and lands in _doubles[0].
    // The arrays must already hold the kind's counts, as no size is checked here.
    int index = _valueIndex;
    if (index < _kind->nbIntegers)
        return TakeInt(bytes, count, used, &_integers[index]);
    index -= _kind->nbIntegers;
    if (index < _kind->nbBooleans)
        return TakeInt(bytes, count, used, &_booleans[index]);
    index -= _kind->nbBooleans;
    return TakeDouble(bytes, count, used, &_doubles[index]);
}
