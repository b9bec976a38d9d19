// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104).
#include "QORSha256.h"

#include <algorithm>
#include <cstring>

namespace {

// Hashes input piece by piece with SHA-256, builds the keyed HMAC out of two such hashes, and
// turns digests into hex text or compares them. Update gathers bytes in a 64-byte block and passes
// each full block to Compress, which folds it into the eight-word state. Finish pushes its padding
// through that same Update path and then writes out the state, so an object yields one digest and
// no more input after it.
constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must lie in 1..31, since 0 would shift a 32-bit value by 32, which is undefined; the
// callers pass 2 to 25.
uint32_t RotateRight(uint32_t value, int bits)
{
    return (value >> bits) | (value << (32 - bits));
}

uint32_t ReadBigEndian32(const uint8_t* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
}

void WriteBigEndian32(uint32_t value, uint8_t* bytes)
{
    // The highest byte goes first whatever the machine's own order: 0x6a09e667 is stored as 6a 09
    // e6 67.
    for (int i = 0; i < 4; ++i)
        bytes[i] = uint8_t(value >> (24 - 8 * i));
}

std::array<uint32_t, 64> ExpandMessage(const uint8_t* block)
{
    std::array<uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i)
        w[i] = ReadBigEndian32(block + 4 * i);
    // Words are built in ascending order because each needs those 2, 7, 15 and 16 places before
    // it. The unsigned sums wrap modulo 2^32, which the algorithm relies on.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    return w;
}

} // namespace

QORSha256::QORSha256()
    : _state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void QORSha256::Compress(const uint8_t* block)
{
    const std::array<uint32_t, 64> w = ExpandMessage(block);
    // The rounds work on a copy, as the state from before the block is still needed for the sum at
    // the end.
    std::array<uint32_t, 8> v = _state;
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = RotateRight(v[4], 6) ^ RotateRight(v[4], 11) ^ RotateRight(v[4], 25);
        // Bit by bit, v[4] picks the bit of v[5] where it is 1 and that of v[6] where it is 0.
        const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + s1 + choice + kRoundConstants[i] + w[i];
        const uint32_t s0 = RotateRight(v[0], 2) ^ RotateRight(v[0], 13) ^ RotateRight(v[0], 22);
        const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint32_t t2 = s0 + majority;
        // The whole new array is built from the old values before it is assigned, so moving each
        // word one place along overwrites nothing still to be read.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (int i = 0; i < 8; ++i)
        _state[i] += v[i];
}

void QORSha256::Update(const void* bytes, size_t length)
{
    const auto* input = static_cast<const uint8_t*>(bytes);
    // Padding passes through here too and is counted, which is why Finish reads the total first.
    _totalBytes += length;
    while (length > 0) {
        // Takes what still fits: 100 bytes given to an empty block are split into 64, compressed
        // at once, and 36 that wait for the next call.
        const size_t taken = std::min(length, kBlockSize - _blockUsed);
        std::memcpy(_block.data() + _blockUsed, input, taken);
        _blockUsed += taken;
        input += taken;
        length -= taken;
        if (_blockUsed == kBlockSize) {
            Compress(_block.data());
            _blockUsed = 0;
        }
    }
}

QORSha256::Digest QORSha256::Finish()
{
    const uint64_t totalBits = _totalBytes * 8;
    const uint8_t one = 0x80;
    Update(&one, 1);
    const uint8_t zero = 0;
    // Stops at 56 used bytes to leave room for the 8-byte length. A 3-byte message gets the marker
    // and 52 zeros; a 60-byte one has no room left, so 3 zeros complete its block and 56 more
    // start another.
    while (_blockUsed != kBlockSize - 8)
        Update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(totalBits >> (56 - 8 * i));
    // These 8 bytes fill the block exactly, so Update compresses the last one and nothing stays
    // buffered.
    Update(length, sizeof length);
    Digest digest{};
    for (int i = 0; i < 8; ++i)
        WriteBigEndian32(_state[i], digest.data() + 4 * i);
    return digest;
}

QORSha256::Digest QORSha256::Of(std::string_view text)
{
    QORSha256 hash;
    hash.Update(text);
    return hash.Finish();
}

QORSha256::Digest QORHmacSha256(std::string_view key, std::string_view message)
{
    constexpr size_t kBlock = 64;
    std::array<uint8_t, kBlock> paddedKey{};
    // A key of 65 bytes or more is replaced by its 32-byte digest, while one of exactly 64 is used
    // as it is. The bytes behind a shorter key keep their initial zeros.
    if (key.size() > kBlock) {
        const QORSha256::Digest shortKey = QORSha256::Of(key);
        std::memcpy(paddedKey.data(), shortKey.data(), shortKey.size());
    } else {
        std::memcpy(paddedKey.data(), key.data(), key.size());
    }
    std::array<uint8_t, kBlock> inner{};
    std::array<uint8_t, kBlock> outer{};
    for (size_t i = 0; i < kBlock; ++i) {
        inner[i] = paddedKey[i] ^ 0x36;
        outer[i] = paddedKey[i] ^ 0x5c;
    }
    QORSha256 innerHash;
    innerHash.Update(inner.data(), inner.size());
    innerHash.Update(message);
    const QORSha256::Digest innerDigest = innerHash.Finish();
    QORSha256 outerHash;
    outerHash.Update(outer.data(), outer.size());
    outerHash.Update(innerDigest.data(), innerDigest.size());
    return outerHash.Finish();
}

std::string QORToHex(const uint8_t* bytes, size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // The high half comes first, so 0xa7 becomes "a7".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

bool QORConstantTimeEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Differing bits are collected with OR and the loop never leaves early, so the position of the
    // first difference does not show in the time taken.
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
