/*
 * Checks that the two string classes agree on equality and own their text, and that they measure
 * it in different ways. A table of pairs goes through the comparison operators within each class,
 * against plain char pointers and across the classes. The remaining tests cover copies, null
 * sources and the counting of UTF-8 characters.
 */
#include "QORString.h"
#include "QORUnicodeString.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(QORString, ComparesByText)
{
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    } cases[] = {
        {"VRDaemon", "VRDaemon", true},
        {"VRDaemon", "VRThread", false},
        {"abc", "abcd", false},
        {"", "", true},
        {nullptr, "", true},
        {"Unnamed", nullptr, false},
    };
    for (const Case& c : cases) {
        // A null is replaced first, because std::string must not be built from one.
        SCOPED_TRACE(std::string(c.left ? c.left : "(null)") + " / " + (c.right ? c.right : "(null)"));
        QORString left(c.left), right(c.right);
        EXPECT_EQ(left == right, c.equal);
        EXPECT_EQ(left != right, !c.equal);
        EXPECT_EQ(left == c.right, c.equal);
        EXPECT_EQ(c.right == left, c.equal);
        EXPECT_EQ(left != c.right, !c.equal);

        QORUnicodeString uleft(c.left), uright(c.right);
        EXPECT_EQ(uleft == uright, c.equal);
        EXPECT_EQ(uleft != uright, !c.equal);
        EXPECT_EQ(left == uright, c.equal);
        EXPECT_EQ(uright == left, c.equal);
        EXPECT_EQ(uleft != right, !c.equal);
    }
}

TEST(QORString, OwnsItsTextAndConvertsBack)
{
    char buffer[] = "host-1";
    QORString text(buffer);
    QORUnicodeString unicode(buffer);
    // Changing the source shows whether the objects hold a copy or only its address.
    buffer[0] = 'X';
    EXPECT_STREQ(static_cast<const char*>(text), "host-1");
    EXPECT_STREQ(unicode.CString(), "host-1");
    EXPECT_EQ(text.Length(), 6);

    QORString copy(text);
    QORString assigned("other");
    assigned = text;
    text = "changed";
    EXPECT_STREQ(copy.CString(), "host-1");
    EXPECT_STREQ(assigned.CString(), "host-1");

    QORString empty(nullptr);
    // EXPECT_STREQ tells null from "", so a null source has to turn into a real empty text.
    ASSERT_NE(static_cast<const char*>(empty), nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(empty.Length(), 0);
}

TEST(QORUnicodeString, KeepsUtf8BytesAndCountsCharacters)
{
    const char* text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x8E\xAE"; // "héllo € 🎮"
    QORUnicodeString unicode(text);
    EXPECT_STREQ(unicode.CString(), text);
    EXPECT_EQ(unicode.ByteLength(), static_cast<int>(std::strlen(text)));
    // The text has 9 characters in 1+2+1+1+1+1+3+1+4 = 15 bytes.
    EXPECT_EQ(unicode.Length(), 9);
    EXPECT_TRUE(QORString(text) == unicode);
    EXPECT_STREQ(QORUnicodeString(QORString(text)).CString(), text);

    // Stray continuation and truncated sequences count byte by byte.
    EXPECT_EQ(QORUnicodeString("a\x80z").Length(), 3);
    // E2 announces three bytes but only two are there, so a, E2 and 82 count as 3.
    EXPECT_EQ(QORUnicodeString("a\xE2\x82").Length(), 3);
}
