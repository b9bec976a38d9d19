#pragma once

// Tokens of the wire framing taken from, and added to, byte buffers without
// blocking: the daemon's connection hub reads and writes many peers on one
// thread, so a token that has not fully arrived waits in its buffer.

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes received from a peer, parsed from the front. A Take* call either takes
// a whole token (kTaken), leaves the buffer as it was because the token has not
// fully arrived (kNeedMore), or finds bytes that break the framing (kBroken: a
// wrong type byte or a string length over 65535).
class QORVRWireInput {
public:
    enum Result { kTaken, kNeedMore, kBroken };

    // A string token into a buffer of size bytes (> 0), NUL-terminated; text
    // beyond size-1 bytes is dropped, as the blocking reader does.
    Result TakeString(char* buffer, size_t size);
    Result TakeInt(int32_t* value);
    // The next whole token's raw bytes, of any type, appended to out.
    Result TakeToken(std::string* out);

    // The type byte of the next token, 0 while none is buffered.
    unsigned char PeekType() const;
    void Append(const char* bytes, size_t count);
    // A parse that needs several tokens at once marks where it began and
    // rewinds there when they have not all arrived.
    size_t Mark() const { return _begin; }
    void Rewind(size_t mark) { _begin = mark; }
    // The buffered bytes not yet taken.
    size_t Size() const { return _bytes.size() - _begin; }
    const char* Data() const { return _bytes.data() + _begin; }
    // Drops count bytes from the front (count <= Size()).
    void Consume(size_t count);
    void Clear();

private:
    // The length of the whole token at the front: 0 while unknown (needs
    // more), SIZE_MAX when the framing is broken.
    size_t FrontTokenLength() const;

    std::string _bytes;
    size_t _begin = 0;
};

// Writers of tokens into an output buffer, byte for byte as QORSockets writes them.
void QORVRAppendString(std::string* out, const char* text);
void QORVRAppendInt(std::string* out, int32_t value);
// The value of the int token whose type byte is at token (checked by the caller).
int32_t QORVRIntTokenValue(const char* token);
// Writes value into the int token whose type byte is at token.
void QORVRWriteIntValue(char* token, int32_t value);

// The byte length of one token of each type; a string's adds its text.
constexpr size_t kQORVRIntTokenSize = 5;
constexpr size_t kQORVRDoubleTokenSize = 9;
constexpr unsigned char kQORVRStringType = 'S';
constexpr unsigned char kQORVRIntType = 'I';
constexpr unsigned char kQORVRDoubleType = 'D';
