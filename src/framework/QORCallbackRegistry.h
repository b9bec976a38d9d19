#pragma once

// Library-internal: the process-wide bookkeeping of callbacks, shared by the
// object root, the callback managers and the commands.

#include "QORCallback.h"

#include <mutex>

class QORCallbackRegistry {
public:
    // Guards every manager's callbacks and every object's manager pointer.
    static std::mutex& Mutex();
    // The identifier the next AddCallback will get.
    static int PeekNextId();

    // The manager the object owns; made when create is set and there is none.
    static QORCallbackManager* OwnManager(QORBaseUnknown* object, bool create);
    // Called as an object goes: drops its callbacks as subscriber and as publisher.
    static void ForgetObject(QORBaseUnknown* object);

    static void RegisterManager(QORCallbackManager* manager);
    static void UnregisterManager(QORCallbackManager* manager);

    static int Add(QORCallbackManager* manager, QORBaseUnknown* subscriber, const char* event,
                   QORSubscriberMethod method, void* clientData);
    // id 0: every callback of the subscriber.
    static int Remove(QORCallbackManager* manager, QORBaseUnknown* subscriber, int id);

    // With the mutex held.
    static void RemoveEntryLocked(QORCallbackManager* manager, size_t position);
    static void ClearLocked(QORCallbackManager* manager);
    static void CompactLocked(QORCallbackManager* manager);
};
