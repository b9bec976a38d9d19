// The class dictionary: which classes implement which interface, keyed by identifier.

#include "QORClassDictionary.h"

#include "QORMetaClass.h"

#include <mutex>

namespace {

// Keeps a process-wide table of the classes that serve each interface, filled by two registration
// calls and read by one lookup. AddDictionary and QORFillDictionary both go through Enter, which
// merges repeated registrations. QORDictionaryKey brings each identifier to one spelling
// beforehand, so plain string comparison is enough to match. The mutex guards the vector for both
// entering and lookup.
struct Dictionary {
    std::mutex mutex;
    std::vector<QORDictionaryEntry> entries;
};

// Never destroyed: the library fills it while it loads and may read it while it unloads.
Dictionary& TheDictionary()
{
    // Built on the first call, so a registration made during another file's static initialisation
    // already finds it; C++ makes that first call thread-safe.
    static Dictionary* dictionary = new Dictionary;
    return *dictionary;
}

std::string CanonicalText(const QORGUID& id)
{
    // Room for the braced form: 38 characters and the terminator.
    char text[40];
    QORGUIDToString(id, text, sizeof text);
    return text;
}

int Enter(const QORDictionaryKey& interfaceId, const QORDictionaryKey& classId, const char* className,
          const char* functionName, void* function, QORMetaClass* metaClass)
{
    if (interfaceId.IsEmpty())
        return -1;
    // An explicit class name wins over the meta-class's own, so both registration calls can arrive
    // at the same name and merge.
    const std::string name = className ? className : (metaClass ? metaClass->GetName() : "");
    Dictionary& dictionary = TheDictionary();
    std::lock_guard<std::mutex> guard(dictionary.mutex);
    for (QORDictionaryEntry& entry : dictionary.entries) {
        if (entry.interfaceId != interfaceId.Text() || entry.classId != classId.Text() || entry.className != name)
            continue;
        // Only gaps are filled: a value entered earlier stays. An entry made by QORFillDictionary
        // has no function name, and a later AddDictionary with the same three keys supplies it.
        if (entry.functionName.empty() && functionName)
            entry.functionName = functionName;
        if (!entry.function)
            entry.function = function;
        if (!entry.metaClass)
            entry.metaClass = metaClass;
        return 0;
    }
    dictionary.entries.push_back(
        {interfaceId.Text(), classId.Text(), name, functionName ? functionName : "", function, metaClass});
    return 0;
}

} // namespace

QORDictionaryKey::QORDictionaryKey(const char* text)
{
    if (!text)
        return;
    QORGUID id{};
    _text = QORGUIDFromString(text, &id) == 0 ? CanonicalText(id) : std::string(text);
}

QORDictionaryKey::QORDictionaryKey(const QORGUID& id) : _text(CanonicalText(id)) {}

QORDictionaryKey::QORDictionaryKey(const QORGUID* id)
{
    if (id)
        _text = CanonicalText(*id);
}

int AddDictionary(QORDictionaryKey interfaceId, QORDictionaryKey classId, const char* className,
                  const char* functionName, void* function, QORMetaClass* metaClass, void*, void*, int, int, int,
                  void*)
{
    return Enter(interfaceId, classId, className, functionName, function, metaClass);
}

int QORFillDictionary(QORDictionaryKey interfaceId, QORDictionaryKey classId, QORMetaClass* metaClass,
                      void* factory)
{
    return Enter(interfaceId, classId, nullptr, nullptr, factory, metaClass);
}

int QORLookupDictionary(QORDictionaryKey interfaceId, std::vector<QORDictionaryEntry>& entries)
{
    entries.clear();
    if (interfaceId.IsEmpty())
        return -1;
    Dictionary& dictionary = TheDictionary();
    std::lock_guard<std::mutex> guard(dictionary.mutex);
    for (const QORDictionaryEntry& entry : dictionary.entries) {
        // Entries are copied out under the lock, so the caller's list is unaffected by later
        // registrations.
        if (entry.interfaceId == interfaceId.Text())
            entries.push_back(entry);
    }
    return static_cast<int>(entries.size());
}
