/*
 * Builds small trees of logging commands and checks where notifications go and when commands end.
 * A sent notification enters at a target command, runs the callbacks there whose filters match,
 * and climbs to the father when none does; the recorder's handler writes one log line per call, so
 * comparing the log proves both who was called and in which order. An optional action inside the
 * handler lets a test change callbacks, ask for destruction or turn the loop in the middle of a
 * delivery. The destruction tests need an application object, because its loop, or its end,
 * carries out the delayed requests.
 */
#include "QORApplication.h"
#include "QORCommand.h"
#include "QORMetaClass.h"
#include "QORNotification.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A command that logs each analysed notification as "name<-from" and may act.
class Recorder : public QORCommand {
public:
    // The log and the flag are borrowed: both must outlive the recorder, which writes the flag in
    // its destructor.
    Recorder(QORCommand* father, const char* name, std::vector<std::string>* log, bool* destroyed = nullptr)
        : QORCommand(father, name), _log(log), _destroyed(destroyed)
    {
    }
    // Lets a test learn of the destruction from a flag of its own, without touching the destroyed
    // command.
    ~Recorder() override
    {
        if (_destroyed)
            *_destroyed = true;
    }

    void OnNotification(QORCommand* from, QORNotification*, void* data)
    {
        // The data is read as a std::string, so this handler may only be registered with a
        // std::string pointer or null. With data "class" and sender "stranger", the receiver logs
        // "receiver<-stranger:class".
        _log->push_back(std::string(GetName()) + "<-" + (from ? from->GetName() : "null") +
                        (data ? ":" + *static_cast<std::string*>(data) : ""));
        // Runs after the log entry is made, so the call stays recorded whatever the action
        // changes.
        if (action)
            action();
    }

    std::function<void()> action;

private:
    std::vector<std::string>* _log;
    bool* _destroyed;
};

// The cast turns a pointer to a Recorder member into the base class's callback type; calling it is
// valid only on a Recorder, so register it on no other command.
const QORAnalyseNotificationMethod onNotification =
    static_cast<QORAnalyseNotificationMethod>(&Recorder::OnNotification);

// A notification class of its own, derived from QORNotification.
class Special : public QORNotification {
public:
    QORMetaClass* GetMetaObject() const override
    {
        // Made once, at the first call. Naming QORNotification's meta object as the base is what
        // lets a filter on "QORNotification" match a Special too.
        static QORMetaClass* meta = fct_RetrieveMetaObject("QORTestSpecialNotification", 1,
                                                           QORNotification::MetaObject(), "QORNull", "Visualization",
                                                           sizeof(Special));
        return meta;
    }
};

} // namespace

TEST(QORCommand, ANotificationClimbsToTheFirstCommandThatHandlesIt)
{
    std::vector<std::string> log;
    Recorder root(nullptr, "root", &log);
    Recorder middle(&root, "middle", &log);
    Recorder leaf(&middle, "leaf", &log);
    // Root and middle get the same callback, so the log tells which of them the climb reached
    // first.
    root.AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, nullptr);
    middle.AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, nullptr);
    QORNotification notification;

    leaf.SendNotification(&leaf, &notification);
    EXPECT_EQ(log, (std::vector<std::string>{"middle<-leaf"})); // synchronous, and stops there

    // Removal repeats the source, class name and data of the registration. With no callback left
    // on middle, the same notification climbs on to root, and the sender reported is still leaf.
    middle.RemoveAnalyseNotificationCB(nullptr, "QORNotification", nullptr);
    log.clear();
    leaf.SendNotification(&leaf, &notification);
    EXPECT_EQ(log, (std::vector<std::string>{"root<-leaf"}));

    EXPECT_EQ(leaf.GetFather(), &middle);
    EXPECT_EQ(root.FindChild("middle"), &middle);
    // Children are counted from 1, unlike the rows and resource files of the dialog classes, which
    // start at 0.
    EXPECT_EQ(middle.GetChild(1), &leaf);
    EXPECT_EQ(leaf.IsInside(&root), 1);
    EXPECT_EQ(root.IsInside(&leaf), 0);
    // Nothing to deliver, nowhere to deliver.
    leaf.SendNotification(nullptr, &notification);
    leaf.SendNotification(&leaf, nullptr);
    // The one entry is from the send to root above; the two calls with a null argument added
    // nothing.
    EXPECT_EQ(log.size(), 1u);
}

TEST(QORCommand, CallbacksSelectByClassObjectAndSource)
{
    std::vector<std::string> log;
    Recorder receiver(nullptr, "receiver", &log);
    Recorder source(nullptr, "source", &log);
    Recorder inner(&source, "inner", &log);
    Recorder stranger(nullptr, "stranger", &log);
    QORNotification plain, object;
    Special special;
    std::string byClass = "class", byObject = "object", bySource = "source";
    // Each registration uses one kind of filter and carries its own data text, so a log line names
    // the filter that matched.
    receiver.AddAnalyseNotificationCB(nullptr, "QORTestSpecialNotification", onNotification, &byClass);
    receiver.AddAnalyseNotificationCB(nullptr, &object, onNotification, &byObject);
    receiver.AddAnalyseNotificationCB(&source, "QORNotification", onNotification, &bySource);

    struct Case {
        Recorder* from;
        QORNotification* notification;
        std::vector<std::string> expected;
    } cases[] = {
        {&stranger, &special, {"receiver<-stranger:class"}},
        {&stranger, &object, {"receiver<-stranger:object"}},
        {&stranger, &plain, {}},
        {&source, &plain, {"receiver<-source:source"}},
        {&inner, &plain, {"receiver<-inner:source"}},                                  // from inside the source
        {&inner, &special, {"receiver<-inner:class", "receiver<-inner:source"}}, // a kind of QORNotification
    };
    // Comparing the whole log makes an unexpected extra call fail as surely as a lost one. The
    // last case expects two lines, in the order of registration: special matches the class filter,
    // and inner lies inside source.
    for (const Case& c : cases) {
        log.clear();
        c.from->SendNotification(&receiver, c.notification);
        EXPECT_EQ(log, c.expected) << c.from->GetName() << " sends " << c.notification->IsA();
    }

    // The object filter was the only one matching this pair: object is no Special and stranger is
    // not inside source, so nothing may be logged now.
    receiver.RemoveAnalyseNotificationCB(nullptr, &object, &byObject);
    log.clear();
    stranger.SendNotification(&receiver, &object);
    EXPECT_TRUE(log.empty());
}

TEST(QORCommand, CallbacksChangedDuringAnAnalysisApplyToTheNextNotification)
{
    std::vector<std::string> log;
    Recorder receiver(nullptr, "receiver", &log);
    std::string first = "first", second = "second", added = "added";
    receiver.AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, &first);
    receiver.AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, &second);
    bool changed = false;
    receiver.action = [&] {
        // The action runs at each logged call; without this guard the second notification would
        // add yet another callback.
        if (changed)
            return;
        changed = true;
        // The callback removed here is still ahead in the running analysis and must be skipped at
        // once, while the one added next has to wait for the following notification. The first log
        // therefore holds "first" alone.
        receiver.RemoveAnalyseNotificationCB(nullptr, "QORNotification", &second);
        receiver.AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, &added);
    };
    QORNotification notification;
    receiver.SendNotification(&receiver, &notification);
    EXPECT_EQ(log, (std::vector<std::string>{"receiver<-receiver:first"}));
    log.clear();
    receiver.SendNotification(&receiver, &notification);
    EXPECT_EQ(log, (std::vector<std::string>{"receiver<-receiver:first", "receiver<-receiver:added"}));
}

TEST(QORCommand, CommandsThatGoLeaveNoLinkBehind)
{
    std::vector<std::string> log;
    Recorder receiver(nullptr, "receiver", &log);
    // Source, father and sibling are on the heap so that Release() can end them while receiver and
    // child, on the stack, live on.
    auto* source = new Recorder(nullptr, "source", &log);
    auto* father = new Recorder(nullptr, "father", &log);
    Recorder child(father, "child", &log);
    auto* sibling = new Recorder(father, "sibling", &log);
    receiver.AddAnalyseNotificationCB(source, "QORNotification", onNotification, nullptr);
    // Together with the line above this links the two commands in both directions, so the end of
    // source has to undo a filter naming it as well as a callback it held.
    source->AddAnalyseNotificationCB(&receiver, "QORNotification", onNotification, nullptr);

    source->Release();
    sibling->Release();
    EXPECT_EQ(father->GetChildCount(), 1);
    // The father goes while child still exists: child must be detached, not destroyed, and is left
    // with a null father.
    father->Release();
    EXPECT_EQ(child.GetFather(), nullptr);

    // The callback filtered on the gone source went with it.
    QORNotification notification;
    // A filter that had merely lost its source and become null would accept any sender, child
    // included; the empty log shows that the callback itself is gone.
    child.SendNotification(&receiver, &notification);
    EXPECT_TRUE(log.empty());
}

TEST(QORCommand, ADelayedDestructionHappensAfterTheCurrentNotification)
{
    QORApplication application("delayed");
    std::vector<std::string> log;
    bool destroyed = false;
    Recorder father(nullptr, "father", &log);
    auto* command = new Recorder(&father, "command", &log, &destroyed);
    command->AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, nullptr);
    bool aliveAfterRequest = false;
    command->action = [&] {
        command->RequestDelayedDestruction();
        command->RequestDelayedDestruction(); // the second request changes nothing
        // Sampled inside the handler, where the command must still be alive because its own code
        // is running.
        aliveAfterRequest = !destroyed;
    };
    QORNotification notification;
    father.SendNotification(command, &notification);
    EXPECT_TRUE(aliveAfterRequest);
    EXPECT_FALSE(destroyed);
    // Reading the command here is valid only because the destruction waits for the next loop turn.
    EXPECT_EQ(command->IsDestructionRequested(), 1);

    // Two requests count as one piece of work: this turn returns 1 and the last one below returns
    // 0.
    EXPECT_EQ(application.ProcessEvents(0), 1);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(father.GetChildCount(), 0);
    EXPECT_EQ(application.ProcessEvents(0), 0);
}

TEST(QORCommand, NoDestructionFromALoopRunInsideAHandler)
{
    QORApplication application("nested");
    std::vector<std::string> log;
    bool destroyed = false;
    auto* command = new Recorder(nullptr, "command", &log, &destroyed);
    command->AddAnalyseNotificationCB(nullptr, "QORNotification", onNotification, nullptr);
    command->action = [&] {
        command->RequestDelayedDestruction();
        // This turn runs while the command's handler is still on the stack, so serving the request
        // here would destroy the object under its own code. The request has to survive until the
        // turn after Deliver() returns.
        application.ProcessEvents(0);
        EXPECT_FALSE(destroyed);
    };
    QORNotification notification;
    QORCommand::Deliver(nullptr, command, &notification);
    EXPECT_FALSE(destroyed);
    application.ProcessEvents(0);
    EXPECT_TRUE(destroyed);
}

TEST(QORCommand, TheApplicationServesDestructionsLeftAtItsEnd)
{
    bool destroyed = false;
    std::vector<std::string> log;
    {
        // The inner scope ends the application before the check. No event is ever processed, so
        // only the application's end can serve the request.
        QORApplication application("ending");
        (new Recorder(nullptr, "command", &log, &destroyed))->RequestDelayedDestruction();
    }
    EXPECT_TRUE(destroyed);
}
