// SHA-256 and HMAC-SHA256, for proving a shared secret without sending it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class QORSha256 {
public:
    static constexpr size_t kDigestSize = 32;
    using Digest = std::array<uint8_t, kDigestSize>;

    QORSha256();
    void Update(const void* bytes, size_t length);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    // The digest of everything given; the object is spent afterwards.
    Digest Finish();

    static Digest Of(std::string_view text);

private:
    static constexpr size_t kBlockSize = 64;
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> _state;
    std::array<uint8_t, kBlockSize> _block{};
    size_t _blockUsed = 0;
    uint64_t _totalBytes = 0;
};

// HMAC-SHA256 of message under key (RFC 2104).
QORSha256::Digest QORHmacSha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal of bytes.
std::string QORToHex(const uint8_t* bytes, size_t length);

// Compares two texts in a time that depends on their lengths only, so a
// proof cannot be guessed byte by byte from answer times.
bool QORConstantTimeEqual(std::string_view a, std::string_view b);
