/*
 * Checks that one interface is described the same way along each route to it: its entry in the
 * class dictionary, its static functions, its meta class and a live object. The meta class pointer
 * ties these together, since the dictionary, MetaObject and Find must give the same one.
 */
#include "QORIVRDaemon.h"

#include "QORClassDictionary.h"
#include "QORGUID.h"
#include "QORMetaClass.h"
#include "QORVRDaemon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class MinimalDaemon : public QORVRDaemon {
public:
    void EnumerateEvents() override {}
    void BeginEvents() override {}
};

} // namespace

TEST(QORIVRDaemon, InterfaceIsDescribedByItsMetaClass)
{
    // Known to the class dictionary from the library's load on, once.
    std::vector<QORDictionaryEntry> entries;
    ASSERT_EQ(QORLookupDictionary(IID_QORIVRDaemon, entries), 1);
    EXPECT_EQ(entries[0].className, "QORIVRDaemon");
    EXPECT_EQ(entries[0].functionName, "MetaObject");
    EXPECT_EQ(entries[0].metaClass, QORIVRDaemon::MetaObject());

    // The text has 38 characters, braces included, so 39 holds it with its terminating null.
    char text[39];
    ASSERT_EQ(QORGUIDToString(IID_QORIVRDaemon, text, sizeof text), 0);
    EXPECT_STREQ(text, "{8EAD4CBE-725E-0000-0280-030BCB000000}");
    EXPECT_STREQ(QORIVRDaemon::ClassName(), "QORIVRDaemon");
    EXPECT_EQ(QORIVRDaemon::ClassId(), IID_QORIVRDaemon);

    QORMetaClass* meta = QORIVRDaemon::MetaObject();
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(QORIVRDaemon::MetaObject(), meta) << "made once";
    EXPECT_STREQ(meta->GetName(), "QORIVRDaemon");
    EXPECT_EQ(meta->GetBase(), QORBaseUnknown::MetaObject());
    EXPECT_EQ(*meta->GetClassId(), IID_QORIVRDaemon);
    EXPECT_EQ(meta->GetTypeOfClass(), 8);
    EXPECT_STREQ(meta->GetFWname(), "Visualization");
    EXPECT_EQ(QORMetaClass::Find("QORIVRDaemon"), meta);

    MinimalDaemon daemon;
    // MinimalDaemon adds no name of its own, so the object answers with the interface's.
    EXPECT_STREQ(daemon.IsA(), "QORIVRDaemon");
    EXPECT_EQ(daemon.IsAKindOf("QORIVRDaemon"), 1);
    EXPECT_EQ(daemon.IsAKindOf("QORBaseUnknown"), 1);
}
