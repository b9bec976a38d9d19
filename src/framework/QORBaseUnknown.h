#pragma once

#include "QORExport.h"

#include <atomic>
#include <cstddef>

class QORMetaClass;
class QORCallbackManager;

// The root of the object model. Objects are reference counted: a new object
// holds one reference (its creator's), AddRef and Release may be called from
// any thread, and the Release that drops the last reference deletes it. An
// object that goes while it still publishes or receives callbacks leaves no
// callback behind.
class QORVR_EXPORT QORBaseUnknown {
public:
    QORBaseUnknown();
    // A copy is a new object: one reference, no callbacks.
    QORBaseUnknown(const QORBaseUnknown&);
    // Assignment keeps the object's own count and callbacks.
    QORBaseUnknown& operator=(const QORBaseUnknown&);
    virtual ~QORBaseUnknown();

    virtual unsigned long AddRef();
    virtual unsigned long Release();
    virtual QORMetaClass* GetMetaObject() const;
    // The class name, from GetMetaObject.
    virtual const char* IsA() const;
    // 1 when the name is the object's class or one of its bases, else 0.
    virtual int IsAKindOf(const char* name) const;

    static QORMetaClass* MetaObject();
    static const char* ClassName();

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer);

protected:
    int GetRefCount() const;

    // Takes a reference unless the object is already being destroyed (its
    // count is 0); returns 1 when it took one. LetGo gives it back; a
    // QORRef<T>::KeepAlive holder does both.
    static int KeepAlive(QORBaseUnknown* object);
    static void LetGo(QORBaseUnknown* object, int kept);

private:
    friend class QORCallbackRegistry;
    template <class T>
    friend class QORRef;

    std::atomic<long> _refCount;
    // Made on first use when the object publishes callbacks; owned.
    QORCallbackManager* _callbackManager;
    // How many callbacks, on any publisher, call this object.
    std::atomic<int> _subscriptions;
};
