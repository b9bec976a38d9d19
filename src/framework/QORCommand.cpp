// Commands: objects that send and analyse notifications, and their delayed destruction.

#include "QORCommand.h"

#include "QORApplication.h"
#include "QORCallbackRegistry.h"
#include "QORMainLoop.h"
#include "QORMetaClass.h"
#include "QORNotification.h"
#include "QORRef.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Keeps a tree of commands and passes notifications up it. Deliver runs AnalyseNotification on the
// target, then on its fathers, until one reports that a callback ran. An entry filtered on a
// source is mirrored in that source's _listeners, so whichever of the two commands goes first can
// clear the other's pointer. Entries dropped during an analysis are only marked, and
// CompactEntries erases them when the outermost analysis ends. The tree and the entries are used
// without a lock, while the queue of delayed destructions is guarded by the main loop's mutex.
QORCommand::QORCommand(QORCommand* father, const char* name)
    : _father(nullptr), _name(name ? name : ""), _nextSequence(1), _analyseDepth(0), _entriesRemoved(false),
      _ownedByFather(false), _destructionRequested(false)
{
    if (father)
        father->Adopt(this);
}

QORCommand::~QORCommand()
{
    // A command destroyed while still queued must leave the queue, or the loop would later use a
    // dead object.
    if (_destructionRequested) {
        QORMainLoop& loop = QORMainLoop::Get();
        std::lock_guard<std::mutex> guard(loop.mutex);
        auto& pending = loop.delayedDestructions;
        pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    }
    if (QORApplication* application = QORApplication::MainApplication())
        application->ForgetCommand(this);

    // Callbacks elsewhere that listen to this command go with it.
    std::vector<QORCommand*> listeners;
    // Emptied first because ForgetSource leads to DropEntry, which erases from this command's
    // _listeners; the loop below must not walk a vector that shrinks under it.
    listeners.swap(_listeners);
    std::sort(listeners.begin(), listeners.end());
    // A listener with three callbacks on this source appears three times, but one ForgetSource
    // drops them all.
    listeners.erase(std::unique(listeners.begin(), listeners.end()), listeners.end());
    for (QORCommand* listener : listeners) {
        // A command may listen to itself; those entries go in the next loop.
        if (listener != this)
            listener->ForgetSource(this);
    }
    // Backwards, because DropEntry may erase at position and shift what follows. It also takes
    // this command out of its sources' _listeners.
    for (size_t position = _entries.size(); position-- > 0;) {
        if (!_entries[position].removed)
            DropEntry(position);
    }

    // Children are cut loose, not released; references held for them are given back by
    // ReleaseOwnedChildren.
    for (QORCommand* child : _children)
        child->_father = nullptr;
    _children.clear();
    if (_father)
        _father->Abandon(this);
}

QORMetaClass* QORCommand::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORCommand::MetaObject()
{
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORCommand", 1, QORBaseUnknown::MetaObject(), "QORNull",
                                                       "Visualization", sizeof(QORCommand));
    return meta;
}

const char* QORCommand::ClassName()
{
    return MetaObject()->GetName();
}

void QORCommand::SetFather(QORCommand* father)
{
    // IsInside counts a command as inside itself, so this also refuses the command as its own
    // father. A cycle would keep the walks along _father from ending.
    if (father == _father || (father && father->IsInside(this)))
        return;
    if (_father)
        _father->Abandon(this);
    if (father)
        father->Adopt(this);
}

// The child must have no father at this point: an old father's list is not touched here, which is
// why SetFather calls Abandon first.
void QORCommand::Adopt(QORCommand* child)
{
    child->_father = this;
    _children.push_back(child);
}

void QORCommand::Abandon(QORCommand* child)
{
    _children.erase(std::remove(_children.begin(), _children.end(), child), _children.end());
    child->_father = nullptr;
}

QORCommand* QORCommand::GetChild(int position) const
{
    if (position < 1 || position > GetChildCount())
        return nullptr;
    return _children[static_cast<size_t>(position - 1)];
}

QORCommand* QORCommand::FindChild(const char* name) const
{
    if (!name)
        return nullptr;
    for (QORCommand* child : _children) {
        if (child->_name == name)
            return child;
    }
    return nullptr;
}

int QORCommand::IsInside(const QORCommand* ancestor) const
{
    if (!ancestor)
        return 0;
    for (const QORCommand* command = this; command; command = command->_father) {
        if (command == ancestor)
            return 1;
    }
    return 0;
}

void QORCommand::SendNotification(QORCommand* target, QORNotification* notification)
{
    Deliver(this, target, notification);
}

int QORCommand::Deliver(QORCommand* from, QORCommand* target, QORNotification* notification)
{
    if (!target || !notification)
        return 0;
    QORDeliveryScope delivering;
    const QORRef<QORNotification> keptNotification = QORRef<QORNotification>::KeepAlive(notification);
    int handled = 0;
    for (QORCommand* command = target; command && handled == 0;) {
        // A callback may release the command; this reference keeps it valid until its father has
        // been read.
        QORRef<QORCommand> kept = QORRef<QORCommand>::KeepAlive(command);
        handled = command->AnalyseNotification(from, notification);
        // Read after the callbacks, so a father changed by one of them takes effect at once. If
        // the target runs 0 callbacks and its father 2, the result is 2 and the grandfather sees
        // nothing.
        command = command->GetFather();
    }
    return handled;
}

QORCallbackManager* QORCommand::GetCallbackManager()
{
    return QORCallbackRegistry::OwnManager(this, true);
}

void QORCommand::RequestDelayedDestruction()
{
    if (_destructionRequested)
        return;
    // Never reset: it stops a second queueing and tells the destructor to search the queue.
    _destructionRequested = true;
    // The loop takes over the reference the father held.
    _ownedByFather = false;
    QORMainLoop& loop = QORMainLoop::Get();
    {
        std::lock_guard<std::mutex> guard(loop.mutex);
        loop.delayedDestructions.push_back(this);
    }
    loop.SignalFromLoopThread();
}

void QORCommand::ReleaseOwnedChildren()
{
    // The father's references, taken over before any child goes.
    std::vector<QORRef<QORCommand>> owned;
    // Collected first, since Abandon changes _children during the walk.
    for (QORCommand* child : _children) {
        if (child->_ownedByFather)
            owned.push_back(QORRef<QORCommand>::Adopt(child));
    }
    for (QORRef<QORCommand>& child : owned) {
        child->_ownedByFather = false;
        // Detached before the release, so a child destroyed by it no longer has a father to call
        // back.
        Abandon(child.Get());
        child.Reset(); // each given back as it leaves
    }
}

void QORCommand::AddAnalyseNotificationCB(QORCommand* source, const char* notificationClass,
                                          QORAnalyseNotificationMethod method, void* data)
{
    if (notificationClass && *notificationClass)
        AddAnalyse(source, notificationClass, nullptr, method, data);
}

void QORCommand::AddAnalyseNotificationCB(QORCommand* source, QORNotification* notification,
                                          QORAnalyseNotificationMethod method, void* data)
{
    if (notification)
        AddAnalyse(source, nullptr, notification, method, data);
}

void QORCommand::RemoveAnalyseNotificationCB(QORCommand* source, const char* notificationClass, void* data)
{
    if (notificationClass)
        RemoveAnalyse(source, notificationClass, nullptr, data);
}

void QORCommand::RemoveAnalyseNotificationCB(QORCommand* source, QORNotification* notification, void* data)
{
    if (notification)
        RemoveAnalyse(source, nullptr, notification, data);
}

// An entry has either a class name or a notification object, never both; Matches and RemoveAnalyse
// tell the two kinds apart by whether the object is set.
void QORCommand::AddAnalyse(QORCommand* source, const char* notificationClass, QORNotification* notification,
                            QORAnalyseNotificationMethod method, void* data)
{
    if (!method)
        return;
    _entries.push_back({source, notificationClass ? notificationClass : "",
                        QORRef<QORNotification>::Share(notification), method, data, _nextSequence++, false});
    // One element per callback, matching the single one DropEntry takes out.
    if (source)
        source->_listeners.push_back(this);
}

void QORCommand::RemoveAnalyse(QORCommand* source, const char* notificationClass, QORNotification* notification,
                               void* data)
{
    for (size_t position = _entries.size(); position-- > 0;) {
        const AnalyseEntry& entry = _entries[position];
        if (entry.removed || entry.source != source || entry.data != data)
            continue;
        // Objects compare by identity and class names as exact text, so naming a base class does
        // not remove a callback on a derived one. The method is not compared: every entry that
        // fits goes.
        if (notification ? entry.notification.Get() != notification
                         : (entry.notification || entry.notificationClass != notificationClass))
            continue;
        DropEntry(position);
    }
}

void QORCommand::ForgetSource(QORCommand* source)
{
    for (size_t position = _entries.size(); position-- > 0;) {
        if (!_entries[position].removed && _entries[position].source == source)
            DropEntry(position);
    }
}

// Expects an entry not yet removed. Outside an analysis the entry is erased; during one it keeps
// its place, so the positions AnalyseNotification is stepping through stay valid.
void QORCommand::DropEntry(size_t position)
{
    AnalyseEntry& entry = _entries[position];
    entry.removed = true;
    if (entry.source) {
        auto& listeners = entry.source->_listeners;
        auto found = std::find(listeners.begin(), listeners.end(), this);
        if (found != listeners.end())
            listeners.erase(found);
        entry.source = nullptr;
    }
    // Given back once the entry is gone.
    QORRef<QORNotification> notification = std::move(entry.notification);
    if (_analyseDepth == 0)
        _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(position));
    else
        _entriesRemoved = true;
}

void QORCommand::CompactEntries()
{
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [](const AnalyseEntry& entry) { return entry.removed; }),
                   _entries.end());
    _entriesRemoved = false;
}

bool QORCommand::Matches(const AnalyseEntry& entry, QORCommand* from, QORNotification* notification) const
{
    // A null sender satisfies only entries without a source.
    if (entry.source && !(from && from->IsInside(entry.source)))
        return false;
    if (entry.notification)
        return entry.notification.Get() == notification;
    return notification->IsAKindOf(entry.notificationClass.c_str()) != 0;
}

int QORCommand::AnalyseNotification(QORCommand* from, QORNotification* notification)
{
    if (!notification)
        return 0;
    // Entries added by a callback get this number or a higher one. With _nextSequence at 5, a new
    // entry gets 5; the loop reaches it at the end and skips it.
    const unsigned long long limit = _nextSequence;
    ++_analyseDepth;
    int called = 0;
    for (size_t position = 0; position < _entries.size(); ++position) {
        const AnalyseEntry& entry = _entries[position];
        if (entry.removed || entry.sequence >= limit || !Matches(entry, from, notification))
            continue;
        // Copied before the call: a callback that adds an entry may reallocate _entries and leave
        // the reference dangling.
        const QORAnalyseNotificationMethod method = entry.method;
        void* const data = entry.data;
        (this->*method)(from, notification, data);
        ++called;
    }
    // Callbacks can send notifications that come back to this command, so only the outermost call
    // may compact.
    if (--_analyseDepth == 0 && _entriesRemoved)
        CompactEntries();
    return called;
}
