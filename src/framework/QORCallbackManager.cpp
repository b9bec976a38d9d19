// The callbacks registered on one publisher, and their dispatch.

#include "QORCallbackManager.h"

#include "QORCallbackRegistry.h"
#include "QORMainLoop.h"
#include "QORMetaClass.h"
#include "QORNotification.h"
#include "QORRef.h"

// Starts without an owner; OwnManager sets one when it attaches the manager to an object.
// Registering lets ForgetObject find this manager's entries when a subscriber goes.
QORCallbackManager::QORCallbackManager() : _owner(nullptr), _dispatchDepth(0), _hasRemoved(false)
{
    QORCallbackRegistry::RegisterManager(this);
}

QORCallbackManager::~QORCallbackManager()
{
    // The entries are still intact here, as members are destroyed only after this body.
    QORCallbackRegistry::UnregisterManager(this);
}

QORMetaClass* QORCallbackManager::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORCallbackManager::MetaObject()
{
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORCallbackManager", 1, QORBaseUnknown::MetaObject(),
                                                       "QORNull", "Visualization", sizeof(QORCallbackManager));
    return meta;
}

const char* QORCallbackManager::ClassName()
{
    return MetaObject()->GetName();
}

// Copies what the call needs while holding the lock, so the dispatch can run the callback
// unlocked. position stays on the entry found, and the caller moves past it.
bool QORCallbackManager::NextCallable(size_t& position, const char* event, int limit, Entry& found)
{
    std::lock_guard<std::mutex> guard(QORCallbackRegistry::Mutex());
    for (; position < _entries.size(); ++position) {
        const Entry& entry = _entries[position];
        // The event is a std::string, so names compare by text, not by pointer. With a limit of 8,
        // identifiers up to 7 qualify and a callback added later as 8 is skipped.
        if (entry.removed || entry.id >= limit || entry.event != event)
            continue;
        found.id = entry.id;
        found.subscriber = entry.subscriber;
        found.method = entry.method;
        found.clientData = entry.clientData;
        return true;
    }
    return false;
}

int QORCallbackManager::DispatchCallbacks(const char* event, QORNotification* notification, void* datum)
{
    if (!event)
        return -1;
    // The references below are given back while the delivery is still under way.
    QORDeliveryScope delivering;
    const QORRef<QORCallbackManager> keptSelf = QORRef<QORCallbackManager>::KeepAlive(this);
    QORBaseUnknown* owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(QORCallbackRegistry::Mutex());
        owner = _owner;
        // A depth above 0 makes removals mark entries instead of erasing them, so the position in
        // the loop below stays valid.
        ++_dispatchDepth;
    }
    const QORRef<QORBaseUnknown> keptOwner = QORRef<QORBaseUnknown>::KeepAlive(owner);
    // Callbacks added from here on have larger identifiers: this dispatch skips them.
    const int limit = QORCallbackRegistry::PeekNextId();

    int called = 0;
    Entry entry{0, nullptr, {}, nullptr, nullptr, false};
    // Uses a position rather than an iterator, because a callback may add entries and make the
    // vector reallocate. Each step looks at the entries afresh, so a removal by an earlier
    // callback takes effect.
    for (size_t position = 0; NextCallable(position, event, limit, entry); ++position) {
        (entry.subscriber->*entry.method)(event, datum, notification, entry.clientData, entry.id);
        ++called;
    }

    {
        std::lock_guard<std::mutex> guard(QORCallbackRegistry::Mutex());
        // Only the last dispatch to end compacts. A nested one lowers the depth from 2 to 1 and
        // leaves marked entries in place for the outer walk.
        if (--_dispatchDepth == 0 && _hasRemoved)
            QORCallbackRegistry::CompactLocked(this);
    }
    return called;
}

int QORCallbackManager::DispatchCallbacks(QORNotification* notification, void* datum)
{
    if (!notification)
        return -1;
    // The event is the name of the object's own class; callbacks registered under a base class
    // name are not called.
    return DispatchCallbacks(notification->IsA(), notification, datum);
}

long QORCallbackManager::GetSubscribers(const char* event, QORListOfBaseUnknownHolders& list)
{
    // Comes before the null check, so the list is empty even when the result is -1.
    list.RemoveAll();
    if (!event)
        return -1;
    std::lock_guard<std::mutex> guard(QORCallbackRegistry::Mutex());
    for (const Entry& entry : _entries) {
        // Locate filters repeats: a subscriber with two callbacks for the event is listed once, at
        // the place of its first.
        if (!entry.removed && entry.event == event && !list.Locate(entry.subscriber))
            list.Append(entry.subscriber);
    }
    return list.Size();
}

int QORCallbackManager::CountCallbacks(const char* event) const
{
    std::lock_guard<std::mutex> guard(QORCallbackRegistry::Mutex());
    int count = 0;
    for (const Entry& entry : _entries) {
        // Entries marked during a dispatch may still be stored, so the size of the vector would
        // count too many.
        if (!entry.removed && (!event || entry.event == event))
            ++count;
    }
    return count;
}
