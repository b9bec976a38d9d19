/*
 * Checks the dictionary that leads from an interface identifier to the classes registered for it,
 * and the conversion of identifiers to and from text. The first test registers two classes under
 * one interface, by structure and by text, and then expects every form of key to find both, in the
 * order they were added.
 */
#include "QORBaseUnknown.h"
#include "QORClassDictionary.h"
#include "QORMetaClass.h"

#include <gtest/gtest.h>

namespace {

// The texts used below spell this same value; the first two of the eight trailing bytes form the
// fourth group, 0280.
const QORIID IID_QORTestInterface = {0x8EAD4CBE, 0x725E, 0x0000, {0x02, 0x80, 0x03, 0x0B, 0xCB, 0x00, 0x00, 0x01}};

} // namespace

TEST(QORClassDictionary, AnInterfaceAnswersWithTheClassesThatServeIt)
{
    // Static, because the dictionary entry and the implementation's meta-class go on pointing to
    // it after the test returns.
    static QORMetaClass interfaceMeta(&IID_QORTestInterface, "QORTestInterface", QORBaseUnknown::MetaObject(),
                                      nullptr, 8);
    interfaceMeta.SetFWname("Visualization");
    ASSERT_EQ(AddDictionary(&IID_QORTestInterface, CLSID_QORMetaClass, "QORTestInterface", "MetaObject", nullptr,
                            &interfaceMeta, nullptr, nullptr, 1, 0, 2, nullptr),
              0);
    // The load-time entry for the same interface and class completes the first one.
    ASSERT_EQ(QORFillDictionary(IID_QORTestInterface, CLSID_QORMetaClass, &interfaceMeta, nullptr), 0);
    QORMetaClass* implementation =
        fct_RetrieveMetaObject("QORTestImplementation", 1, &interfaceMeta, "QORNull", "Visualization", 0);
    // Only its address matters: the dictionary stores it as a plain pointer and hands it back.
    int factory = 0;
    ASSERT_EQ(QORFillDictionary("{8ead4cbe-725e-0000-0280-030bcb000001}", "QORTestImplementationId", implementation,
                                &factory),
              0);

    std::vector<QORDictionaryEntry> entries;
    // Any spelling of the identifier finds the same entries.
    for (QORDictionaryKey key : {QORDictionaryKey(IID_QORTestInterface), QORDictionaryKey(&IID_QORTestInterface),
                                 QORDictionaryKey("8EAD4CBE-725E-0000-0280-030BCB000001")}) {
        // Two, not three: the second registration for the same interface and class was merged into
        // the first entry.
        ASSERT_EQ(QORLookupDictionary(key, entries), 2);
        EXPECT_EQ(entries[0].className, "QORTestInterface");
        EXPECT_EQ(entries[0].functionName, "MetaObject");
        EXPECT_EQ(entries[0].metaClass, &interfaceMeta);
        EXPECT_EQ(entries[0].classId, "{51A0C3E1-0B7D-4F2A-9C41-6E2D17800001}");
        EXPECT_EQ(entries[1].className, "QORTestImplementation");
        EXPECT_EQ(entries[1].classId, "QORTestImplementationId");
        EXPECT_EQ(entries[1].function, &factory);
        EXPECT_EQ(entries[1].metaClass, implementation);
    }

    // An unknown identifier gives 0, while a null key is refused with -1.
    EXPECT_EQ(QORLookupDictionary("{00000000-0000-0000-0000-000000000000}", entries), 0);
    EXPECT_EQ(QORLookupDictionary(static_cast<const char*>(nullptr), entries), -1);
    EXPECT_EQ(QORFillDictionary(static_cast<const QORGUID*>(nullptr), CLSID_QORMetaClass), -1);
}

TEST(QORGUID, TextFormsRoundTrip)
{
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters, plus the terminating null.
    // A size of 38 is therefore one too small and is refused at the end.
    char text[39];
    ASSERT_EQ(QORGUIDToString(IID_QORTestInterface, text, sizeof text), 0);
    EXPECT_STREQ(text, "{8EAD4CBE-725E-0000-0280-030BCB000001}");
    QORGUID back{};
    ASSERT_EQ(QORGUIDFromString(text, &back), 0);
    EXPECT_EQ(back, IID_QORTestInterface);
    // In turn: empty, one digit short, no closing brace, no hyphens, and a last character that is
    // not a hexadecimal digit.
    for (const char* bad : {"", "{8EAD4CBE-725E-0000-0280-030BCB00000}", "{8EAD4CBE-725E-0000-0280-030BCB000001",
                            "8EAD4CBE725E00000280030BCB000001", "{8EAD4CBE-725E-0000-0280-030BCB00000G}"})
        EXPECT_EQ(QORGUIDFromString(bad, &back), -1) << bad;
    EXPECT_EQ(QORGUIDToString(IID_QORTestInterface, text, 38), -1);
}
