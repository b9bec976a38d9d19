/*
 * Checks reference counting, kind queries and the byte form of messages with a small message that
 * carries one int. A count of live objects, shared by the tests, shows when a release really
 * destroyed one. Streaming gives a malloc'ed buffer that names the class; rebuilding looks up the
 * factory registered under that name and fills the new object from the content. Damaged copies of
 * a good stream must yield no object.
 */
#include "QORThrMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Goes up in Counter's constructor and down in its destructor, so a leak or an early delete shows.
// It is a plain int, so Counters must be made and destroyed on one thread at a time.
int liveCounters = 0;

// A message whose content is one int.
class Counter : public QORThrMessage {
public:
    explicit Counter(int value = 0) : value(value) { ++liveCounters; }
    ~Counter() override { --liveCounters; }
    const char* GetMessageClassName() override { return "QORTestCounter"; }
    const char* GetMessageFrameworkName() override { return "QORTest"; }
    // The content is the int's raw bytes in the machine's own byte order. The buffer is given away
    // to the caller and has to come from malloc.
    int StreamContent(void** buffer, int* length) override
    {
        *buffer = std::malloc(sizeof value);
        std::memcpy(*buffer, &value, sizeof value);
        *length = sizeof value;
        return 0;
    }
    int UnstreamContent(const void* buffer, int length) override
    {
        // Checked before value is touched, so a refused call leaves the object as it was. A
        // negative length turns into a huge unsigned number in this comparison and is refused as
        // well.
        if (!buffer || length != sizeof value)
            return -1;
        std::memcpy(&value, buffer, sizeof value);
        return 0;
    }
    int value;
};

// The new object holds 0 and one reference, which the caller has to release.
QORThrMessage* CreateCounter()
{
    return new Counter;
}

// Copies the stream into a vector and frees the buffer at once, so a test can alter the bytes and
// has nothing to clean up.
std::vector<unsigned char> Streamed(QORThrMessage& message)
{
    void* buffer = nullptr;
    int length = 0;
    // ASSERT_EQ cannot be used here, as it returns without a value.
    EXPECT_EQ(message.Stream(&buffer, &length), 0);
    std::vector<unsigned char> bytes(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + length);
    std::free(buffer);
    return bytes;
}

} // namespace

TEST(QORThrMessage, EveryHolderTakesAReferenceOfItsOwn)
{
    // On the heap, because the last Release deletes it.
    auto* message = new Counter;
    {
        QORThrMessage_var first(message);
        QORThrMessage_var copy(first);
        QORThrMessage_var assigned;
        assigned = copy;
        QORThrMessage_var& same = assigned;
        assigned = same; // assigning a holder to itself keeps its reference
        // One reference from new, three from the holders and this one make 5.
        EXPECT_EQ(message->AddRef(), 5u);
        message->Release();
        EXPECT_EQ(copy.Get(), message);
    }
    // The holders have given their three references back, so only the one from new is left for the
    // next Release.
    EXPECT_EQ(liveCounters, 1);
    EXPECT_EQ(message->Release(), 0u);
    EXPECT_EQ(liveCounters, 0);
}

TEST(QORThrMessage, KindsFollowTheClassNameAndTheBase)
{
    Counter counter;
    EXPECT_NE(counter.IsAKindOf("QORTestCounter"), 0);
    EXPECT_NE(counter.IsAKindOf("QORThrMessage"), 0);
    EXPECT_EQ(counter.IsAKindOf("QORVRMessage"), 0);
    EXPECT_EQ(counter.IsAKindOf(nullptr), 0);
}

TEST(QORThrMessage, AStreamedMessageIsRebuiltByClassName)
{
    ASSERT_EQ(QORRegisterThrMessageFactory("QORTestCounter", CreateCounter), 0);
    Counter original(42);
    std::vector<unsigned char> bytes = Streamed(original);

    QORThrMessage* rebuilt = QORThrMessage::CreateFromStream(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_STREQ(rebuilt->GetMessageClassName(), "QORTestCounter");
    // The factory starts at 0, so 42 can only have come from the streamed bytes.
    EXPECT_EQ(static_cast<Counter*>(rebuilt)->value, 42);
    rebuilt->Release();

    // The base class comes from its exported factory, found by name.
    QORThrMessage base;
    std::vector<unsigned char> baseBytes = Streamed(base);
    QORThrMessage* plain = QORThrMessage::CreateFromStream(baseBytes.data(), static_cast<int>(baseBytes.size()));
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->GetMessageClassName(), "QORThrMessage");
    plain->Release();

    EXPECT_EQ(QORCreateThrMessage("QORTestUnknownClass"), nullptr);
    EXPECT_EQ(QORRegisterThrMessageFactory(nullptr, CreateCounter), -1);
}

TEST(QORThrMessage, MalformedStreamsAreRefused)
{
    // Registered here too, so that this test can run alone.
    QORRegisterThrMessageFactory("QORTestCounter", CreateCounter);
    Counter original(7);
    const std::vector<unsigned char> good = Streamed(original);
    std::vector<unsigned char> longName = good;
    const int huge = 1 << 30;
    // The stream begins with the length of the class name as an int; 2^30 claims far more than the
    // buffer holds.
    std::memcpy(longName.data(), &huge, sizeof huge);
    std::vector<unsigned char> badContent = good;
    badContent.pop_back(); // content length no longer matches the buffer

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"truncated", std::vector<unsigned char>(good.begin(), good.begin() + 6)},
        {"name longer than the buffer", longName},
        {"content length off", badContent},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QORThrMessage::CreateFromStream(c.bytes.data(), static_cast<int>(c.bytes.size())), nullptr)
            << c.name;
        // A new target for each case, so no case sees what an earlier one left behind.
        Counter target;
        EXPECT_EQ(target.Unstream(c.bytes.data(), static_cast<int>(c.bytes.size())), -1) << c.name;
    }

    // A stream of another class is refused by Unstream.
    QORThrMessage base;
    std::vector<unsigned char> other = Streamed(base);
    Counter target;
    EXPECT_EQ(target.Unstream(other.data(), static_cast<int>(other.size())), -1);
    EXPECT_EQ(target.Unstream(good.data(), static_cast<int>(good.size())), 0);
    EXPECT_EQ(target.value, 7);
    // Only original and target remain, so no refused stream left a half-built Counter behind.
    EXPECT_EQ(liveCounters, 2);
}
