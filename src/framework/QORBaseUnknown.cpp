// The root of the object model: reference counting, meta-classes and callbacks per object.

#include "QORBaseUnknown.h"

#include "QORCallbackRegistry.h"
#include "QORMetaClass.h"

#include <new>

// The count starts at 1 for the creator, so a new object goes away with one Release and needs no
// AddRef first.
QORBaseUnknown::QORBaseUnknown() : _refCount(1), _callbackManager(nullptr), _subscriptions(0) {}

// Delegates instead of copying fields: a copied _callbackManager pointer would have both
// destructors give back the same reference.
QORBaseUnknown::QORBaseUnknown(const QORBaseUnknown&) : QORBaseUnknown() {}

QORBaseUnknown& QORBaseUnknown::operator=(const QORBaseUnknown&)
{
    return *this;
}

QORBaseUnknown::~QORBaseUnknown()
{
    // Runs while _subscriptions and _callbackManager still exist, since the registry reads both to
    // unhook the object.
    QORCallbackRegistry::ForgetObject(this);
}

unsigned long QORBaseUnknown::AddRef()
{
    return static_cast<unsigned long>(_refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

unsigned long QORBaseUnknown::Release()
{
    // fetch_sub returns the count before the step, so a count of 2 gives left = 1. The
    // acquire-release order lets the deleting thread see what other threads wrote before their own
    // Release.
    long left = _refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // From here on only the local left may be read, because the object's members are gone after
    // the delete.
    if (left == 0)
        delete this;
    return left > 0 ? static_cast<unsigned long>(left) : 0;
}

QORMetaClass* QORBaseUnknown::GetMetaObject() const
{
    return MetaObject();
}

const char* QORBaseUnknown::IsA() const
{
    QORMetaClass* meta = GetMetaObject();
    return meta ? meta->GetName() : "";
}

int QORBaseUnknown::IsAKindOf(const char* name) const
{
    QORMetaClass* meta = GetMetaObject();
    return meta ? meta->IsAKindOf(name) : 0;
}

QORMetaClass* QORBaseUnknown::MetaObject()
{
    static QORMetaClass* meta =
        fct_RetrieveMetaObject("QORBaseUnknown", 1, nullptr, "QORNull", "Visualization", sizeof(QORBaseUnknown));
    return meta;
}

const char* QORBaseUnknown::ClassName()
{
    return MetaObject()->GetName();
}

void* QORBaseUnknown::operator new(std::size_t size)
{
    return ::operator new(size);
}

void QORBaseUnknown::operator delete(void* pointer)
{
    ::operator delete(pointer);
}

int QORBaseUnknown::GetRefCount() const
{
    return static_cast<int>(_refCount.load(std::memory_order_acquire));
}

int QORBaseUnknown::KeepAlive(QORBaseUnknown* object)
{
    // With a count of 0 the destructor is already running, and a new reference would lead to a
    // second delete when given back.
    if (!object || object->GetRefCount() <= 0)
        return 0;
    object->AddRef();
    return 1;
}

void QORBaseUnknown::LetGo(QORBaseUnknown* object, int kept)
{
    // kept is KeepAlive's result; at 0 no reference was taken, so a Release would use up someone
    // else's.
    if (object && kept)
        object->Release();
}
