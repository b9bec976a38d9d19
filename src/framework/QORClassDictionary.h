#pragma once

#include "QORExport.h"
#include "QORGUID.h"

#include <string>
#include <vector>

class QORMetaClass;

// An identifier as the class dictionary keys it. A GUID, or text in GUID
// form (braced or not, any case), becomes its braced upper-case text; any
// other text is kept as it is. A null pointer makes an empty key, which the
// dictionary refuses.
class QORVR_EXPORT QORDictionaryKey {
public:
    QORDictionaryKey(const char* text);
    QORDictionaryKey(const QORGUID& id);
    QORDictionaryKey(const QORGUID* id);

    const std::string& Text() const { return _text; }
    bool IsEmpty() const { return _text.empty(); }

private:
    std::string _text;
};

// One class that serves an interface.
struct QORDictionaryEntry {
    std::string interfaceId;
    std::string classId;
    std::string className;
    std::string functionName;
    void* function;
    QORMetaClass* metaClass;
};

// Enters a class under an interface identifier, with the name of the
// function that gives it (such as "MetaObject") and that function. The
// trailing arguments are the framework's registration details and are kept
// for the call form only. Entering the same interface, class identifier and
// class name again completes the first entry instead of adding one.
// 0, or -1 for an empty interface identifier.
QORVR_EXPORT int AddDictionary(QORDictionaryKey interfaceId, QORDictionaryKey classId, const char* className,
                               const char* functionName, void* function, QORMetaClass* metaClass, void* = nullptr,
                               void* = nullptr, int = 1, int = 0, int = 2, void* = nullptr);

// Makes an interface known with a class that serves it, named by its
// meta-class; the library does this at load. 0, or -1 for an empty
// interface identifier.
QORVR_EXPORT int QORFillDictionary(QORDictionaryKey interfaceId, QORDictionaryKey classId,
                                   QORMetaClass* metaClass = nullptr, void* factory = nullptr);

// The classes that serve the interface, in the order they were entered:
// fills entries (emptied first) and returns their number; -1 for an empty
// interface identifier. Thread-safe, like the registrations.
QORVR_EXPORT int QORLookupDictionary(QORDictionaryKey interfaceId, std::vector<QORDictionaryEntry>& entries);
