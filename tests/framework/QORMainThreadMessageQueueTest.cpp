/*
 * Checks the hand-over of messages from worker threads to a command on the main thread. A poster
 * puts a reference-counted message in the queue, which wakes the application's loop; the loop
 * wraps the message in a notification, and the destination command records it and releases it.
 * Delivery needs both the reaction from the main loop and a destination to be set, and it ends
 * when the queue ceases or is destroyed. A shared count of live messages shows whether each path,
 * handled or not, gives its references back.
 */
#include "QORApplication.h"
#include "QORCommand.h"
#include "QORMainThreadMessageQueue.h"
#include "QORMsgQSingleMsgNotif.h"
#include "QORThrMessage.h"
#include "QORSocketCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

// Atomic because messages are created on workers, while their last reference may go on either
// thread.
std::atomic<int> liveMessages{0};

// A message that counts the live ones and carries who sent it.
class Numbered : public QORThrMessage {
public:
    Numbered(int sender, int number) : sender(sender), number(number) { ++liveMessages; }
    ~Numbered() override { --liveMessages; }
    const char* GetMessageClassName() override { return "QORTestNumbered"; }
    const int sender;
    const int number;
};

// Receives the queue's notifications and consumes the messages.
class Destination : public QORCommand {
public:
    Destination()
    {
        // The null source accepts notifications from any sender; the class name limits them to
        // those that carry a queue message.
        AddAnalyseNotificationCB(nullptr, QORMsgQSingleMsgNotif::ClassName(),
                                 static_cast<QORAnalyseNotificationMethod>(&Destination::OnMessage), nullptr);
    }

    void OnMessage(QORCommand*, QORNotification* notification, void*)
    {
        // Kept so that a test can prove the handler ran on the main thread and not on the
        // poster's.
        threads.push_back(std::this_thread::get_id());
        kinds.push_back(notification->IsAKindOf(QORMsgQSingleMsgNotif::ClassName()));
        // Neither cast is checked. They hold because the callback is filtered on this notification
        // class and the tests put nothing but Numbered messages in the queue.
        auto* message = static_cast<Numbered*>(static_cast<QORMsgQSingleMsgNotif*>(notification)->GetMessage());
        received.push_back({message->sender, message->number});
        // Called once the message is recorded and before it is released, so an action may stop or
        // even delete the queue while the message stays valid.
        if (action)
            action();
        // The handler has to give back the message's reference; without this liveMessages would
        // not return to 0.
        message->Release();
    }

    std::vector<std::thread::id> threads;
    std::vector<int> kinds;
    std::vector<std::pair<int, int>> received;
    std::function<void()> action;
};

void ExitOnDeadline(QORCommand*)
{
    // Gives Run() an exit code other than the 0 the test expects, so a lost message fails the test
    // instead of hanging it.
    QORApplication::MainApplication()->Exit(1);
}

void React(QORMainThreadMessageQueue& queue, QORCommand* destination)
{
    // A failed ASSERT returns from this helper alone, and the calling test goes on.
    ASSERT_EQ(queue.ReactFromMainLoop(), 0);
    ASSERT_EQ(queue.SetPolicy(0), 0);
    ASSERT_EQ(queue.SetDestinationCommand(destination), 0);
}

// Puts one message of ours and drops our reference, as a poster does.
int Post(QORMainThreadMessageQueue& queue, int sender, int number)
{
    // The _var keeps the message alive through PutMsg(), after the Release() below has dropped the
    // reference that came with new.
    QORThrMessage_var message(new Numbered(sender, number));
    message->Release();
    return queue.PutMsg(message);
}

} // namespace

TEST(QORMainThreadMessageQueue, AMessageFromAWorkerReachesTheDestinationOnTheMainLoop)
{
    QORApplication application("queue");
    Destination destination;
    QORMainThreadMessageQueue queue;
    React(queue, &destination);
    destination.action = [&] { application.Exit(0); };
    // The way out when no message arrives: after 30000 ms the loop is ended with the failing code.
    application.AddTimeOut(30000, nullptr, nullptr, ExitOnDeadline);

    std::thread worker([&] { EXPECT_EQ(Post(queue, 1, 1), 0); });
    EXPECT_EQ(application.Run(), 0);
    // Joined before the live count is read, since the worker's own reference may be the last to
    // go.
    worker.join();

    ASSERT_EQ(destination.received.size(), 1u);
    EXPECT_EQ(destination.threads[0], std::this_thread::get_id());
    EXPECT_EQ(destination.kinds[0], 1);
    EXPECT_EQ(liveMessages.load(), 0);
}

TEST(QORMainThreadMessageQueue, EveryMessageArrivesOnceAndInTheOrderOfItsSender)
{
    QORApplication application("many");
    Destination destination;
    QORMainThreadMessageQueue queue;
    React(queue, &destination);
    constexpr int senders = 4, perSender = 500;
    std::vector<std::thread> workers;
    for (int sender = 0; sender < senders; ++sender) {
        // The sender is captured by value because the loop changes it while the threads start; the
        // queue is shared by reference and outlives the joins.
        workers.emplace_back([&queue, sender] {
            for (int number = 0; number < perSender; ++number)
                Post(queue, sender, number);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    // Ends at 4 * 500 = 2000 messages or after 60 seconds, whichever is first, so a lost message
    // cannot block the test.
    while (destination.received.size() < senders * perSender &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        application.ProcessEvents(1000);
    // The joins come before the ASSERT below: an early return would destroy threads still
    // joinable, which ends the process.
    for (auto& worker : workers)
        worker.join();

    ASSERT_EQ(destination.received.size(), static_cast<size_t>(senders * perSender));
    std::map<int, int> next;
    // Order is promised per sender only. Each sender's expected number starts at 0 and rises by
    // one, so a lost, doubled or swapped message breaks the match, while the mixing of senders
    // does not matter.
    for (const auto& [sender, number] : destination.received)
        EXPECT_EQ(number, next[sender]++) << "sender " << sender;
    EXPECT_EQ(liveMessages.load(), 0);
}

TEST(QORMainThreadMessageQueue, PutMsgMakesTheWakeDescriptorReadable)
{
    QORApplication application("wake");
    Destination destination;
    QORMainThreadMessageQueue queue;
    React(queue, &destination);
    // Takes whatever is already pending, so that the poll below is woken by the posted message.
    application.ProcessEvents(0);
    std::thread worker([&] { Post(queue, 0, 0); });
    QORPollEntry entry{application.GetWakeFd(), POLLIN, 0};
    EXPECT_EQ(QORPollSockets(&entry, 1, 30000), 1);
    worker.join();
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(destination.received.size(), 1u);
    // The turn that took the message must also quiet the descriptor, or a host polling it would
    // spin.
    EXPECT_EQ(QORPollSockets(&entry, 1, 0), 0);
}

TEST(QORMainThreadMessageQueue, MessagesWaitForReactionAndADestination)
{
    QORApplication application("waiting");
    Destination destination;
    QORMainThreadMessageQueue queue;
    // Posted before the queue reacts at all, and the next one before it has a destination; both
    // must be kept, then arrive in one turn and in order.
    Post(queue, 0, 0);
    queue.ReactFromMainLoop();
    Post(queue, 0, 1);
    EXPECT_EQ(application.ProcessEvents(0), 0);
    EXPECT_EQ(queue.GetMessageCount(), 2);
    queue.SetDestinationCommand(&destination);
    EXPECT_EQ(application.ProcessEvents(0), 2);
    EXPECT_EQ(destination.received, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
    // Policy 0 is accepted in React(), while 1 is refused.
    EXPECT_EQ(queue.SetPolicy(1), -1);
    EXPECT_EQ(queue.PutMsg(nullptr), -1);
}

TEST(QORMainThreadMessageQueue, NothingIsHandedOverOnceTheQueueCeases)
{
    QORApplication application("cease");
    Destination destination;
    {
        QORMainThreadMessageQueue queue;
        React(queue, &destination);
        Post(queue, 0, 0);
        Post(queue, 0, 1);
        queue.CeaseReactingFromMainLoop();
        EXPECT_EQ(liveMessages.load(), 0); // released, not leaked

        Numbered refused(0, 2);
        // The message is on the stack, so no Release() may ever delete it; the extra reference
        // keeps the count above zero.
        refused.AddRef(); // stays ours: a refused message is not touched
        EXPECT_EQ(queue.PutMsg(&refused), -1);
        EXPECT_EQ(application.ProcessEvents(0), 0);
        EXPECT_TRUE(destination.received.empty());
    }

    // Ceasing from a handler stops the rest of the batch.
    QORMainThreadMessageQueue queue;
    React(queue, &destination);
    for (int number = 0; number < 3; ++number)
        Post(queue, 0, number);
    // Of three queued messages the first is handed over and ceases the queue; the other two must
    // be released undelivered, which leaves one received and none alive.
    destination.action = [&] { queue.CeaseReactingFromMainLoop(); };
    application.ProcessEvents(0);
    EXPECT_EQ(destination.received.size(), 1u);
    EXPECT_EQ(liveMessages.load(), 0);
}

TEST(QORMainThreadMessageQueue, AMessageNobodyHandlesIsReleased)
{
    QORApplication application("unhandled");
    // Has no callback, so no handler releases the message and the queue must do it. The turn still
    // counts it as one handled event.
    QORCommand deaf;
    QORMainThreadMessageQueue queue;
    React(queue, &deaf);
    Post(queue, 0, 0);
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_EQ(liveMessages.load(), 0);
}

TEST(QORMainThreadMessageQueue, AHandlerMayDestroyTheQueue)
{
    QORApplication application("destroyed");
    Destination destination;
    auto* queue = new QORMainThreadMessageQueue;
    React(*queue, &destination);
    Post(*queue, 0, 0);
    Post(*queue, 0, 1);
    // The queue is deleted while it is handing over its first message. Delivery must stop without
    // touching the queue again, the second message must be released, and the handler's own message
    // must stay valid until its Release().
    destination.action = [&] {
        delete queue;
        queue = nullptr;
    };
    application.ProcessEvents(0);
    EXPECT_EQ(destination.received.size(), 1u);
    EXPECT_EQ(liveMessages.load(), 0);
}
