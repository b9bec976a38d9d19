// Reference-counted notifications handed to callbacks and commands.

#include "QORNotification.h"

#include "QORMetaClass.h"

// Gives notifications their value and their meta-class, which is the base that derived
// notifications name for their own.
QORNotification::QORNotification(int value) : _value(value) {}

QORNotification::~QORNotification() = default;

QORMetaClass* QORNotification::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORNotification::MetaObject()
{
    // Later calls reuse this pointer without locking the registry; the QORBaseUnknown meta-class
    // is fetched first.
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORNotification", 1, QORBaseUnknown::MetaObject(), "QORNull",
                                                       "Visualization", sizeof(QORNotification));
    return meta;
}

const char* QORNotification::ClassName()
{
    return MetaObject()->GetName();
}
