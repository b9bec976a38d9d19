// SHA-256 and HMAC-SHA256 against the published test vectors.
#include "QORSha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two hexadecimal digits a byte, so the 32 bytes of a digest become 64 characters that compare
// directly with the vectors.
std::string Hex(const QORSha256::Digest& digest)
{
    return QORToHex(digest.data(), digest.size());
}

TEST(QORSha256, DigestsMatchThePublishedVectors)
{
    EXPECT_EQ(Hex(QORSha256::Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hex(QORSha256::Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes fit in one 64-byte block, but not together with the padding byte and the
    // eight-byte length, so the padding spills into a second block.
    EXPECT_EQ(Hex(QORSha256::Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(Hex(QORSha256::Of(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(QORSha256, PiecesGiveTheDigestOfTheWhole)
{
    const std::string text(200, 'q');
    QORSha256 hash;
    // Seven doesn't divide 64, so pieces straddle block boundaries: nine make 63 bytes and the
    // tenth crosses over. The last piece has only 4 bytes, as substr stops at the end of the text.
    for (size_t i = 0; i < text.size(); i += 7)
        hash.Update(std::string_view(text).substr(i, 7));
    EXPECT_EQ(Hex(hash.Finish()), Hex(QORSha256::Of(text)));
}

TEST(QORSha256, HmacMatchesTheRfcVectors)
{
    EXPECT_EQ(Hex(QORHmacSha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Hex(QORHmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than a block is hashed first.
    EXPECT_EQ(Hex(QORHmacSha256(std::string(131, '\xaa'),
                                "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(QORSha256, ConstantTimeEqualComparesWholeTexts)
{
    EXPECT_TRUE(QORConstantTimeEqual("abc", "abc"));
    EXPECT_FALSE(QORConstantTimeEqual("abc", "abd"));
    // A text that merely begins with the other one is not equal to it.
    EXPECT_FALSE(QORConstantTimeEqual("abc", "abcd"));
    EXPECT_TRUE(QORConstantTimeEqual("", ""));
}

} // namespace
