#pragma once

#include "QORBaseUnknown.h"
#include "QORCallback.h"
#include "QORExport.h"
#include "QORListOfBaseUnknownHolders.h"

#include <string>
#include <vector>

// The callbacks registered on one publisher, and their dispatch.
//
// A dispatch calls, synchronously and on the calling thread, every callback
// of the event in the order of registration. A callback removed during a
// dispatch (by any callback, or because its subscriber went) is not called
// afterwards; one added during a dispatch is not called by it. The manager
// and its publisher hold a reference each for the length of a dispatch, so a
// callback that drops the last other reference to the publisher does not
// destroy it under the dispatch. Registration may happen on any thread; a
// dispatch takes no lock while a callback runs.
class QORVR_EXPORT QORCallbackManager : public QORBaseUnknown {
public:
    QORCallbackManager();
    ~QORCallbackManager() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();
    static const char* ClassName();

    // Calls every callback of the event; returns how many ran, -1 for a null event.
    int DispatchCallbacks(const char* event, QORNotification* notification, void* datum);
    // The same for the event named by the notification's class; -1 when it is null.
    int DispatchCallbacks(QORNotification* notification, void* datum);

    // Fills the list (emptied first) with the distinct subscribers of the
    // event in the order of their first registration; returns their number,
    // -1 for a null event. The list holds no reference.
    long GetSubscribers(const char* event, QORListOfBaseUnknownHolders& list);

    // How many callbacks are registered, for one event or (null) for all.
    int CountCallbacks(const char* event = nullptr) const;

private:
    friend class QORCallbackRegistry;

    struct Entry {
        int id;
        QORBaseUnknown* subscriber;
        std::string event;
        QORSubscriberMethod method;
        void* clientData;
        bool removed;
    };

    // The next callback a dispatch may call, from position i on.
    bool NextCallable(size_t& position, const char* event, int limit, Entry& found);

    std::vector<Entry> _entries;
    // The object this manager publishes for; null when it publishes itself.
    QORBaseUnknown* _owner;
    int _dispatchDepth;
    bool _hasRemoved;
};
