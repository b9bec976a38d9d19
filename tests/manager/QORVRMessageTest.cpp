/*
 * Checks a message whose only payload tested here is an integer status, from creation to
 * rebuilding. It is made by class name or through the exported factory, asked for its kinds, then
 * written to a buffer and read back. Statuses are chosen to differ from the initial 1, so a value
 * that survives must have travelled through the buffer.
 */
#include "QORThrMessage.h"
#include "QORVRMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

TEST(QORVRMessage, TheFrameworkBuildsItByNameWithStatusOne)
{
    // Once through the framework, once through the exported, undecorated symbol.
    QORThrMessage* byName = QORCreateThrMessage("QORVRMessage");
    auto factory = reinterpret_cast<QORThrMessageFactory>(QORThrMessage::FindExportedFunction("QORThrMsgCreateQORVRMessage"));
    // A failed lookup has to stop the test here, because the next step calls through the pointer.
    ASSERT_NE(factory, nullptr);
    QORThrMessage* exported = factory();
    for (QORThrMessage* message : {byName, exported}) {
        ASSERT_NE(message, nullptr);
        EXPECT_NE(message->IsAKindOf(message->GetMessageClassName()), 0);
        EXPECT_STREQ(message->GetMessageClassName(), "QORVRMessage");
        EXPECT_STREQ(message->GetMessageFrameworkName(), "QORImmerse");
        EXPECT_EQ(static_cast<QORVRMessage*>(message)->GetStatus(), 1);
        // Each creation hands its caller a reference, given back here for both messages.
        message->Release();
    }
}

TEST(QORVRMessage, KindsAreTheClassAndItsBase)
{
    QORVRMessage message;
    EXPECT_EQ(message.IsAKindOf(message.GetMessageClassName()), -1);
    EXPECT_NE(message.IsAKindOf("QORVRMessage"), 0); // an equal string from elsewhere
    EXPECT_NE(message.IsAKindOf("QORThrMessage"), 0);
    EXPECT_EQ(message.IsAKindOf("QORMsgQSingleMsgNotif"), 0);
    EXPECT_EQ(message.IsAKindOf(nullptr), 0);
}

TEST(QORVRMessage, StreamingCarriesTheStatusAsFourBytes)
{
    QORVRMessage source;
    source.SetStatus(0);
    void* content = nullptr;
    // Starting at -1 shows that the 4 expected below was written by the call.
    int length = -1;
    ASSERT_EQ(source.StreamContent(&content, &length), 0);
    EXPECT_EQ(length, 4);
    QORVRMessage copy;
    ASSERT_EQ(copy.UnstreamContent(content, length), 0);
    EXPECT_EQ(copy.GetStatus(), 0);
    std::free(content);

    // Whole messages travel by name through the framework.
    source.SetStatus(-7);
    void* stream = nullptr;
    ASSERT_EQ(source.Stream(&stream, &length), 0);
    QORThrMessage* rebuilt = QORThrMessage::CreateFromStream(stream, length);
    // Freed before the rebuilt message is examined, so that message cannot depend on the stream's
    // memory.
    std::free(stream);
    ASSERT_NE(rebuilt, nullptr);
    // Must hold before the unchecked downcast that reads the status.
    ASSERT_NE(rebuilt->IsAKindOf("QORVRMessage"), 0);
    EXPECT_EQ(static_cast<QORVRMessage*>(rebuilt)->GetStatus(), -7);
    rebuilt->Release();
}

TEST(QORVRMessage, UnstreamingRefusesWhatHoldsNoStatus)
{
    QORVRMessage message;
    message.SetStatus(5);
    const std::int32_t three = 3;
    unsigned char shortBuffer[3] = {0, 0, 0};
    EXPECT_EQ(message.UnstreamContent(nullptr, 4), -1);
    EXPECT_EQ(message.UnstreamContent(shortBuffer, static_cast<int>(sizeof shortBuffer)), -1);
    // Still 5: both refused calls, null and one byte short, left the status untouched.
    EXPECT_EQ(message.GetStatus(), 5);
    EXPECT_EQ(message.UnstreamContent(&three, static_cast<int>(sizeof three)), 0);
    EXPECT_EQ(message.GetStatus(), 3);
}
