/*
 * Checks reference counting on QORBaseUnknown and the process-wide registry of meta-classes.
 * Counted reports its deletion through a flag that belongs to the test, since the object itself
 * cannot be asked once its last reference is gone. The meta-class tests look up or create classes
 * by name, and because a name found once keeps giving the same meta-class, each test registers
 * names of its own.
 */
#include "QORBaseUnknown.h"
#include "QORMetaClass.h"
#include "QORNotification.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// Makes the inherited count readable and sets the flag on destruction; the flag must outlive the
// object.
class Counted : public QORBaseUnknown {
public:
    explicit Counted(bool* destroyed) : _destroyed(destroyed) {}
    // Takes a flag of its own, so the end of the copy can be told from the end of the source.
    Counted(const Counted& other, bool* destroyed) : QORBaseUnknown(other), _destroyed(destroyed) {}
    ~Counted() override { *_destroyed = true; }
    int Count() const { return GetRefCount(); }

private:
    bool* _destroyed;
};

} // namespace

TEST(QORBaseUnknown, CountStartsAtOneAndTheLastReleaseDeletes)
{
    bool destroyed = false;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(object->Count(), 1);
    // AddRef and Release return the new count: 2, then 1, then 0. After the 0 only the flag may be
    // read.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(QORBaseUnknown, CopyIsANewObjectWithItsOwnReference)
{
    bool firstGone = false;
    auto* first = new Counted(&firstGone);
    // Raises the source to 2 before the copy, so a count copied along would show as 2 instead of
    // 1. It is also why the source needs two releases at the end.
    first->AddRef();
    bool copyGone = false;
    auto* copy = new Counted(*first, &copyGone);
    EXPECT_EQ(copy->Count(), 1);
    copy->Release();
    EXPECT_TRUE(copyGone);
    first->Release();
    first->Release();
    EXPECT_TRUE(firstGone);
}

TEST(QORBaseUnknown, ReferencesFromManyThreadsBalance)
{
    bool destroyed = false;
    auto* object = new Counted(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([object] {
            // Every AddRef is paired with a Release and the test holds the first reference
            // throughout, so the count cannot properly reach zero here. A lost update among the
            // 80,000 pairs would leave a count other than 1 or delete the object early.
            for (int i = 0; i < 20000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(object->Count(), 1);
    object->Release();
    EXPECT_TRUE(destroyed);
}

TEST(QORMetaClass, OneMetaClassPerNameWithAStableName)
{
    QORMetaClass* first =
        fct_RetrieveMetaObject("QORTestUniqueEvt", 1, QORNotification::MetaObject(), "QORNull", "Visualization", 8);
    ASSERT_NE(first, nullptr);
    // A copy has the same letters at another address, so the second retrieval can only match by
    // content.
    std::string copied = "QORTestUniqueEvt";
    // The base, words and size given here differ on purpose: the checks below show that the values
    // of the first registration stay.
    QORMetaClass* again = fct_RetrieveMetaObject(copied.c_str(), 3, nullptr, "0", "Other", 99);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->GetName(), first->GetName()); // the very string: it serves as an event identifier
    EXPECT_EQ(first->GetBase(), QORNotification::MetaObject());
    EXPECT_STREQ(first->GetFrameworkWord(), "QORNull");
    EXPECT_STREQ(first->GetFWname(), "Visualization");
    EXPECT_EQ(first->GetInstanceSize(), 8);
    EXPECT_EQ(QORMetaClass::Find("QORTestUniqueEvt"), first);
    EXPECT_EQ(fct_RetrieveMetaObject(nullptr, 1, nullptr, "QORNull", "Visualization", 0), nullptr);
    EXPECT_EQ(fct_RetrieveMetaObject("", 1, nullptr, "QORNull", "Visualization", 0), nullptr);
}

TEST(QORMetaClass, ThreadsRetrievingOneNameGetOneMetaClass)
{
    // Sized beforehand, with one slot per thread, so the threads write without a lock.
    std::vector<QORMetaClass*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([&seen, t] {
            seen[t] = fct_RetrieveMetaObject("QORTestRacedEvt", 1, QORBaseUnknown::MetaObject(), "QORNull",
                                             "Visualization", 0);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(std::set<QORMetaClass*>(seen.begin(), seen.end()).size(), 1u);
    // Needed beside the set's size, because eight null results would also form a set of one.
    EXPECT_NE(seen[0], nullptr);
}

TEST(QORMetaClass, IsAKindOfFollowsEveryBase)
{
    QORMetaClass* root = QORBaseUnknown::MetaObject();
    QORMetaClass* middle = fct_RetrieveMetaObject("QORTestMiddle", 1, root, "QORNull", "Visualization", 0);
    QORMetaClass* leaf = fct_RetrieveMetaObject("QORTestLeaf", 1, middle, "QORNull", "Visualization", 0);
    QORGUID id{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    QORMetaClass side(&id, "QORTestSide", root, nullptr, 8);
    // Two bases, leaf and side. QORTestMiddle is reached through leaf, while QORTestSide is
    // reached only through the second base; the relation does not hold in the other direction.
    QORMetaClass joined(nullptr, "QORTestJoined", leaf, &side, 1);

    struct Case {
        QORMetaClass* meta;
        const char* name;
        int expected;
    } cases[] = {
        {leaf, "QORTestLeaf", 1},     {leaf, "QORTestMiddle", 1},   {leaf, "QORBaseUnknown", 1},
        {middle, "QORTestLeaf", 0},   {leaf, "QORNotification", 0}, {leaf, nullptr, 0},
        {&joined, "QORTestSide", 1},  {&joined, "QORTestMiddle", 1}, {&side, "QORTestJoined", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.meta->IsAKindOf(c.name), c.expected) << c.meta->GetName() << " / " << (c.name ? c.name : "null");

    // A meta-class made directly is found by name and carries its identifier.
    EXPECT_EQ(QORMetaClass::Find("QORTestSide"), &side);
    EXPECT_EQ(fct_RetrieveMetaObject("QORTestSide", 1, nullptr, "QORNull", "Visualization", 0), &side);
    EXPECT_EQ(*side.GetClassId(), id);
    // The 8 is the last argument given to side's constructor.
    EXPECT_EQ(side.GetTypeOfClass(), 8);
}

TEST(QORMetaClass, ObjectsAnswerForTheirClassAndBases)
{
    auto* notification = new QORNotification(-1);
    EXPECT_STREQ(notification->IsA(), "QORNotification");
    // Compares addresses, not letters: IsA returns the very string that ClassName does.
    EXPECT_EQ(notification->IsA(), QORNotification::ClassName());
    EXPECT_EQ(notification->IsAKindOf("QORNotification"), 1);
    EXPECT_EQ(notification->IsAKindOf("QORBaseUnknown"), 1);
    EXPECT_EQ(notification->IsAKindOf("QORCommand"), 0);
    EXPECT_EQ(notification->GetValue(), -1);
    notification->Release();
}
