// Meta-classes: one description per class name, in a process-wide registry.

#include "QORMetaClass.h"

#include <mutex>
#include <unordered_map>

namespace {

// Maps each class name to one meta-class for the whole process and answers inheritance questions.
// The public constructor enters its object if the name is free, while fct_RetrieveMetaObject finds
// or creates an entry under a single lock. The map holds raw pointers, so a registered object's
// destructor has to take its own entry out. Base pointers are followed without the lock, so bases
// must outlive the classes that name them.
struct MetaClassRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, QORMetaClass*> byName;
};

// Never destroyed: meta-classes are looked up from static destructors too.
MetaClassRegistry& Registry()
{
    static MetaClassRegistry* registry = new MetaClassRegistry;
    return *registry;
}

} // namespace

QORMetaClass::QORMetaClass(const QORGUID* classId, const char* name, QORMetaClass* base, QORMetaClass* secondBase,
                           int typeOfClass)
    : _name(name ? name : ""), _base(base), _secondBase(secondBase), _classId(classId ? *classId : QORGUID{}),
      _typeOfClass(typeOfClass), _instanceSize(0), _registered(false)
{
    if (_name.empty())
        return;
    MetaClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // A name already taken makes emplace change nothing and give false, so this object stays out
    // of the map and its destructor skips the registry.
    _registered = registry.byName.emplace(_name, this).second;
}

// Leaves the registry alone because fct_RetrieveMetaObject calls it with the mutex held, and
// locking again would deadlock. The caller must pass a non-null name and do the emplace that
// _registered already claims.
QORMetaClass::QORMetaClass(Unregistered, const char* name, int typeOfClass, QORMetaClass* base,
                           const char* frameworkWord, const char* fwName, int instanceSize)
    : _name(name), _base(base), _secondBase(nullptr), _classId{}, _typeOfClass(typeOfClass),
      _frameworkWord(frameworkWord ? frameworkWord : ""), _fwName(fwName ? fwName : ""),
      _instanceSize(instanceSize), _registered(true)
{
}

QORMetaClass::~QORMetaClass()
{
    if (!_registered)
        return;
    MetaClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto found = registry.byName.find(_name);
    if (found != registry.byName.end() && found->second == this)
        registry.byName.erase(found);
}

int QORMetaClass::IsAKindOf(const char* name) const
{
    if (!name)
        return 0;
    // The loop climbs the first bases and recursion covers each second base with its own
    // ancestors, so the whole inheritance graph is searched.
    for (const QORMetaClass* meta = this; meta; meta = meta->_base) {
        if (meta->_name == name)
            return 1;
        if (meta->_secondBase && meta->_secondBase->IsAKindOf(name))
            return 1;
    }
    return 0;
}

void QORMetaClass::SetFWname(const char* name)
{
    _fwName = name ? name : "";
}

QORMetaClass* QORMetaClass::Find(const char* name)
{
    if (!name)
        return nullptr;
    MetaClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto found = registry.byName.find(name);
    return found == registry.byName.end() ? nullptr : found->second;
}

QORMetaClass* fct_RetrieveMetaObject(const char* className, int typeOfClass, QORMetaClass* base,
                                     const char* frameworkWord, const char* visualization, int instanceSize)
{
    if (!className || !*className)
        return nullptr;
    MetaClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // Search and insertion share one lock, so two threads asking for a new name get the same
    // object.
    auto found = registry.byName.find(className);
    if (found != registry.byName.end())
        return found->second;
    // Kept for the process's life: its name is handed out as an event identifier.
    auto* meta = new QORMetaClass(QORMetaClass::Unregistered{}, className, typeOfClass, base, frameworkWord,
                                  visualization, instanceSize);
    registry.byName.emplace(meta->_name, meta);
    return meta;
}
