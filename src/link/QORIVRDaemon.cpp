// The daemon interface of the object model, and its entry in the class dictionary.

#include "QORIVRDaemon.h"

#include "QORClassDictionary.h"
#include "QORMetaClass.h"

const QORIID IID_QORIVRDaemon = {0x8EAD4CBE, 0x725E, 0x0000, {0x02, 0x80, 0x03, 0x0B, 0xCB, 0x00, 0x00, 0x00}};

namespace {

// Interfaces are of this type of class in the object model.
constexpr int kInterfaceClassType = 8;

QORMetaClass* MakeMetaObject()
{
    auto* meta = new QORMetaClass(&IID_QORIVRDaemon, QORIVRDaemon::ClassName(), QORBaseUnknown::MetaObject(),
                                  nullptr, kInterfaceClassType);
    AddDictionary(&IID_QORIVRDaemon, CLSID_QORMetaClass, QORIVRDaemon::ClassName(), "MetaObject", nullptr, meta,
                  nullptr, nullptr, 1, 0, 2, nullptr);
    meta->SetFWname("Visualization");
    return meta;
}

// Makes the interface known to the class dictionary when the library loads.
const int dictionaryEntry = QORFillDictionary(IID_QORIVRDaemon, CLSID_QORMetaClass, QORIVRDaemon::MetaObject(), nullptr);

} // namespace

QORMetaClass* QORIVRDaemon::MetaObject()
{
    // Made once, by whichever thread asks first; kept for the process's life.
    static QORMetaClass* const meta_object = MakeMetaObject();
    return meta_object;
}

QORMetaClass* QORIVRDaemon::GetMetaObject() const
{
    return MetaObject();
}
