// Member callbacks: adding and removing them between subscribers and publishers.

#include "QORCallback.h"

#include "QORCallbackManager.h"
#include "QORCallbackRegistry.h"
#include "QORCommand.h"
#include "QORRef.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

// Shared by the callbacks of all publishers. Starting at 1 leaves 0 free for AddCallback's failure
// result and for Remove's meaning of any identifier.
std::atomic<int> nextCallbackId{1};

// Every live manager, so that a subscriber that goes can be found in all of them.
std::vector<QORCallbackManager*>& Managers()
{
    // Allocated once and never deleted, so a manager destroyed late, during static destruction,
    // can still unregister.
    static std::vector<QORCallbackManager*>* managers = new std::vector<QORCallbackManager*>;
    return *managers;
}

} // namespace

// One lock guards the list of managers, their entries, owners and dispatch depths, and each
// object's _callbackManager pointer. It is not recursive: the functions ending in Locked expect
// the caller to hold it and must not take it again.
std::mutex& QORCallbackRegistry::Mutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

int QORCallbackRegistry::PeekNextId()
{
    // Reads the counter without advancing it, so identifiers already handed out lie below the
    // result and later ones start at it.
    return nextCallbackId.load(std::memory_order_acquire);
}

QORCallbackManager* QORCallbackRegistry::OwnManager(QORBaseUnknown* object, bool create)
{
    {
        std::lock_guard<std::mutex> guard(Mutex());
        if (object->_callbackManager || !create)
            return object->_callbackManager;
    }
    // Made outside the lock: a manager registers itself under it.
    auto made = QORRef<QORCallbackManager>::Adopt(new QORCallbackManager);
    // Declared after made, so the lock is released before made is destroyed. An unused manager
    // that goes here takes the same mutex in UnregisterManager and would deadlock in the opposite
    // order.
    std::lock_guard<std::mutex> guard(Mutex());
    // Checked again because another thread may have installed a manager between the two locks;
    // that one is then returned and made is dropped.
    if (!object->_callbackManager) {
        made->_owner = object;
        object->_callbackManager = made.Detach(); // the object's own reference
    }
    return object->_callbackManager;
}

void QORCallbackRegistry::ForgetObject(QORBaseUnknown* object)
{
    // An object that neither subscribes nor publishes leaves without taking the global lock.
    if (object->_subscriptions.load(std::memory_order_acquire) == 0 && !object->_callbackManager)
        return;
    // A dispatch under way on its own manager holds a reference of its own:
    // the object's is given back outside the lock.
    QORRef<QORCallbackManager> own;
    {
        std::lock_guard<std::mutex> guard(Mutex());
        // The scan of all managers is needed only for a subscriber; a pure publisher skips it.
        if (object->_subscriptions.load(std::memory_order_relaxed) > 0) {
            for (QORCallbackManager* manager : Managers()) {
                // Walks backwards because RemoveEntryLocked may erase the entry, which shifts only
                // later positions. Erasing position 2 of 4 moves 3 to 2, and the walk goes on at
                // 1.
                for (size_t position = manager->_entries.size(); position-- > 0;) {
                    const QORCallbackManager::Entry& entry = manager->_entries[position];
                    if (!entry.removed && entry.subscriber == object)
                        RemoveEntryLocked(manager, position);
                }
            }
        }
        own = QORRef<QORCallbackManager>::Adopt(std::exchange(object->_callbackManager, nullptr));
        if (own) {
            // The manager can outlive its object while a dispatch holds it, so it must not keep a
            // pointer to the object. Clearing the entries also stops that dispatch from calling
            // further callbacks.
            own->_owner = nullptr;
            ClearLocked(own.Get());
        }
    }
}

void QORCallbackRegistry::RegisterManager(QORCallbackManager* manager)
{
    std::lock_guard<std::mutex> guard(Mutex());
    Managers().push_back(manager);
}

void QORCallbackRegistry::UnregisterManager(QORCallbackManager* manager)
{
    std::lock_guard<std::mutex> guard(Mutex());
    // Must come before the manager goes, so that each subscriber's _subscriptions count drops with
    // its entries.
    ClearLocked(manager);
    std::vector<QORCallbackManager*>& managers = Managers();
    auto found = std::find(managers.begin(), managers.end(), manager);
    // The last manager takes the freed place, which avoids shifting the rest; the order of this
    // list carries no meaning.
    if (found != managers.end()) {
        *found = managers.back();
        managers.pop_back();
    }
}

int QORCallbackRegistry::Add(QORCallbackManager* manager, QORBaseUnknown* subscriber, const char* event,
                             QORSubscriberMethod method, void* clientData)
{
    const int id = nextCallbackId.fetch_add(1, std::memory_order_acq_rel);
    if (id <= 0)
        return -1; // the counter ran out: identifiers are never reused
    std::lock_guard<std::mutex> guard(Mutex());
    manager->_entries.push_back({id, subscriber, event, method, clientData, false});
    // Raised under the same lock as the new entry; ForgetObject relies on this count to decide
    // whether to search the managers.
    subscriber->_subscriptions.fetch_add(1, std::memory_order_relaxed);
    return id;
}

int QORCallbackRegistry::Remove(QORCallbackManager* manager, QORBaseUnknown* subscriber, int id)
{
    std::lock_guard<std::mutex> guard(Mutex());
    int removed = 0;
    for (size_t position = manager->_entries.size(); position-- > 0;) {
        const QORCallbackManager::Entry& entry = manager->_entries[position];
        // An id of 0 matches every callback of the subscriber. A non-zero id must also belong to
        // that subscriber, so nobody removes another object's callback by its number.
        if (entry.removed || entry.subscriber != subscriber || (id != 0 && entry.id != id))
            continue;
        RemoveEntryLocked(manager, position);
        ++removed;
    }
    return removed;
}

// The caller holds the mutex and passes an entry not yet marked removed; a second call for the
// same entry would lower the subscriber's count twice.
void QORCallbackRegistry::RemoveEntryLocked(QORCallbackManager* manager, size_t position)
{
    QORCallbackManager::Entry& entry = manager->_entries[position];
    entry.removed = true;
    // Lowered at marking time, before a possible erase makes the entry reference invalid.
    // CompactLocked therefore leaves the counts alone.
    entry.subscriber->_subscriptions.fetch_sub(1, std::memory_order_relaxed);
    // A dispatch walks the entries by position: it compacts them when it ends.
    if (manager->_dispatchDepth == 0)
        manager->_entries.erase(manager->_entries.begin() + static_cast<std::ptrdiff_t>(position));
    else
        manager->_hasRemoved = true;
}

void QORCallbackRegistry::ClearLocked(QORCallbackManager* manager)
{
    for (size_t position = manager->_entries.size(); position-- > 0;) {
        // Entries already marked have given back their subscription count and only wait for
        // compaction.
        if (!manager->_entries[position].removed)
            RemoveEntryLocked(manager, position);
    }
}

void QORCallbackRegistry::CompactLocked(QORCallbackManager* manager)
{
    auto& entries = manager->_entries;
    // remove_if keeps the remaining entries in their relative order, which is the order in which
    // dispatches call them.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QORCallbackManager::Entry& entry) { return entry.removed; }),
                  entries.end());
    manager->_hasRemoved = false;
}

int AddCallback(QORBaseUnknown* subscriber, QORBaseUnknown* publisher, const char* event,
                QORSubscriberMethod method, void* clientData)
{
    if (!subscriber || !publisher || !event || !method)
        return 0;
    QORCallbackManager* manager = GetDefaultCallbackManager(publisher);
    if (!manager)
        return 0;
    return QORCallbackRegistry::Add(manager, subscriber, event, method, clientData);
}

int RemoveCallback(QORBaseUnknown* subscriber, QORBaseUnknown* publisher, int id)
{
    if (!subscriber || !publisher)
        return -1;
    // Keeps 0 from reaching Remove, where it would take away all of the subscriber's callbacks
    // instead of none.
    if (id <= 0)
        return 0;
    // A plain publisher without a manager gets an empty one here, and the result is then 0.
    QORCallbackManager* manager = GetDefaultCallbackManager(publisher);
    return manager ? QORCallbackRegistry::Remove(manager, subscriber, id) : 0;
}

int RemoveSubscriberCallbacks(QORBaseUnknown* subscriber, QORBaseUnknown* publisher)
{
    if (!subscriber || !publisher)
        return -1;
    QORCallbackManager* manager = GetDefaultCallbackManager(publisher);
    return manager ? QORCallbackRegistry::Remove(manager, subscriber, 0) : 0;
}

QORCallbackManager* GetDefaultCallbackManager(QORBaseUnknown* object)
{
    if (!object)
        return nullptr;
    // Tested first so that a manager publishes through itself; otherwise OwnManager would make it
    // a second manager.
    if (auto* manager = dynamic_cast<QORCallbackManager*>(object))
        return manager;
    if (auto* command = dynamic_cast<QORCommand*>(object))
        return command->GetCallbackManager();
    return QORCallbackRegistry::OwnManager(object, true);
}
