#pragma once

#include "QORBaseUnknown.h"
#include "QORExport.h"
#include "QORRef.h"

#include <string>
#include <vector>

class QORCallbackManager;
class QORCommand;
class QORNotification;

// An analyse-notification callback, passed as
// static_cast<QORAnalyseNotificationMethod>(&MyCommand::OnSomething).
using QORAnalyseNotificationMethod = void (QORCommand::*)(QORCommand* from, QORNotification* notification,
                                                          void* data);

// A command receives notifications. Its analyse-notification callbacks run,
// synchronously, for the notifications that reach it; one that no callback of
// the command handles goes on to its father, and so on up. Commands live on
// the main thread.
//
// Fathers and children know each other: a command that goes leaves its
// children without a father and leaves its father's list of children. A
// command's callbacks that listen to a source command go with that source.
class QORVR_EXPORT QORCommand : public QORBaseUnknown {
public:
    explicit QORCommand(QORCommand* father = nullptr, const char* name = nullptr);
    ~QORCommand() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();
    static const char* ClassName();

    QORCommand* GetFather() const { return _father; }
    // Refused (nothing changes) when it would put the command inside itself.
    void SetFather(QORCommand* father);
    const char* GetName() const { return _name.c_str(); }

    // The children, 1-based; null outside 1..GetChildCount().
    int GetChildCount() const { return static_cast<int>(_children.size()); }
    QORCommand* GetChild(int position) const;
    // The first child of that name; null when none.
    QORCommand* FindChild(const char* name) const;
    // 1 when ancestor is this command or one of its fathers, else 0.
    int IsInside(const QORCommand* ancestor) const;

    // Delivers the notification, from this command, to the target and then
    // to the target's fathers until a command handles it. Synchronous: the
    // handler has run when it returns. Null target or notification: nothing.
    void SendNotification(QORCommand* target, QORNotification* notification);
    // The same with any sender (null for none); returns how many callbacks ran.
    static int Deliver(QORCommand* from, QORCommand* target, QORNotification* notification);

    // The manager of the callbacks this command publishes. May be null in a
    // derived class; the default is one the command owns.
    virtual QORCallbackManager* GetCallbackManager();

    // Asks the main loop to give up this command's creation reference later,
    // after the notifications under way have been handled: never during the
    // call. The application's loop does it in its turn, or the application's
    // destruction. A second request changes nothing.
    void RequestDelayedDestruction();
    int IsDestructionRequested() const { return _destructionRequested ? 1 : 0; }

    // The method runs for each notification of that class (or a class derived
    // from it) that reaches this command from the source, a command inside the
    // source, or (null source) from anywhere.
    void AddAnalyseNotificationCB(QORCommand* source, const char* notificationClass,
                                  QORAnalyseNotificationMethod method, void* data);
    // The same for one notification object (compared by identity; the
    // callback keeps a reference on it).
    void AddAnalyseNotificationCB(QORCommand* source, QORNotification* notification,
                                  QORAnalyseNotificationMethod method, void* data);
    // Removes the callbacks registered with that source, class or object, and data.
    void RemoveAnalyseNotificationCB(QORCommand* source, const char* notificationClass, void* data);
    void RemoveAnalyseNotificationCB(QORCommand* source, QORNotification* notification, void* data);

    // Runs the matching callbacks; returns how many ran (0: not handled, so
    // the notification goes on to the father). Callbacks added meanwhile wait
    // for the next notification; callbacks removed meanwhile are not called.
    virtual int AnalyseNotification(QORCommand* from, QORNotification* notification);

protected:
    // Dialog windows: the father holds the child's creation reference and
    // releases it as it goes (ReleaseOwnedChildren). A delayed destruction
    // takes that reference over from the father.
    void SetOwnedByFather(bool owned) { _ownedByFather = owned; }
    void ReleaseOwnedChildren();

private:
    struct AnalyseEntry {
        QORCommand* source;
        std::string notificationClass;
        QORRef<QORNotification> notification; // the one object analysed, if any
        QORAnalyseNotificationMethod method;
        void* data;
        unsigned long long sequence;
        bool removed;
    };

    void AddAnalyse(QORCommand* source, const char* notificationClass, QORNotification* notification,
                    QORAnalyseNotificationMethod method, void* data);
    void RemoveAnalyse(QORCommand* source, const char* notificationClass, QORNotification* notification,
                       void* data);
    bool Matches(const AnalyseEntry& entry, QORCommand* from, QORNotification* notification) const;
    void DropEntry(size_t position);
    void CompactEntries();
    void ForgetSource(QORCommand* source);
    void Adopt(QORCommand* child);
    void Abandon(QORCommand* child);

    QORCommand* _father;
    std::string _name;
    std::vector<QORCommand*> _children;
    std::vector<AnalyseEntry> _entries;
    unsigned long long _nextSequence;
    int _analyseDepth;
    bool _entriesRemoved;
    // The commands with a callback filtered on this one as source, once per callback.
    std::vector<QORCommand*> _listeners;
    bool _ownedByFather;
    bool _destructionRequested;
};
