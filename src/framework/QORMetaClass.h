#pragma once

#include "QORExport.h"
#include "QORGUID.h"

#include <string>

// The description of one class of the object model: its name, its bases and
// what the framework knows of it. There is one meta-class per name in the
// process; its name string lives as long as the process and serves as an
// event identifier.
class QORVR_EXPORT QORMetaClass {
public:
    // A meta-class made directly (interfaces do this). It enters the registry
    // under its name unless that name has a meta-class already, in which case
    // fct_RetrieveMetaObject keeps answering with the first one.
    QORMetaClass(const QORGUID* classId, const char* name, QORMetaClass* base, QORMetaClass* secondBase = nullptr,
                 int typeOfClass = 1);
    virtual ~QORMetaClass();
    QORMetaClass(const QORMetaClass&) = delete;
    QORMetaClass& operator=(const QORMetaClass&) = delete;

    const char* GetName() const { return _name.c_str(); }
    QORMetaClass* GetBase() const { return _base; }
    QORMetaClass* GetSecondBase() const { return _secondBase; }
    // 1 when the name is this class's or that of one of its bases, else 0.
    int IsAKindOf(const char* name) const;
    // The class identifier; all zero for classes made without one.
    const QORGUID* GetClassId() const { return &_classId; }
    int GetTypeOfClass() const { return _typeOfClass; }
    const char* GetFrameworkWord() const { return _frameworkWord.c_str(); }
    int GetInstanceSize() const { return _instanceSize; }

    // The name of the framework the class belongs to. Set it once, before
    // other threads read it.
    void SetFWname(const char* name);
    const char* GetFWname() const { return _fwName.c_str(); }

    // The meta-class of that name, or null when there is none.
    static QORMetaClass* Find(const char* name);

private:
    friend QORMetaClass* fct_RetrieveMetaObject(const char*, int, QORMetaClass*, const char*, const char*, int);
    struct Unregistered {};
    QORMetaClass(Unregistered, const char* name, int typeOfClass, QORMetaClass* base, const char* frameworkWord,
                 const char* fwName, int instanceSize);

    std::string _name;
    QORMetaClass* _base;
    QORMetaClass* _secondBase;
    QORGUID _classId;
    int _typeOfClass;
    std::string _frameworkWord;
    std::string _fwName;
    int _instanceSize;
    bool _registered;
};

// The one meta-class of that name, made at the first call with the given
// description and kept for the life of the process; later calls return it
// whatever else they pass. Null only for a null or empty name. Thread-safe.
QORVR_EXPORT QORMetaClass* fct_RetrieveMetaObject(const char* className, int typeOfClass, QORMetaClass* base,
                                                  const char* frameworkWord, const char* visualization,
                                                  int instanceSize);
