// The notification that hands one queued message to its destination command.

#include "QORMsgQSingleMsgNotif.h"

#include "QORMetaClass.h"
#include "QORThrMessage.h"

QORMsgQSingleMsgNotif::QORMsgQSingleMsgNotif(QORThrMessage* message) : _message(message)
{
    if (_message)
        _message->AddRef();
}

QORMsgQSingleMsgNotif::~QORMsgQSingleMsgNotif()
{
    if (_message)
        _message->Release();
}

QORMetaClass* QORMsgQSingleMsgNotif::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORMsgQSingleMsgNotif::MetaObject()
{
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORMsgQSingleMsgNotif", 1, QORNotification::MetaObject(),
                                                       "QORNull", "Visualization", sizeof(QORMsgQSingleMsgNotif));
    return meta;
}

const char* QORMsgQSingleMsgNotif::ClassName()
{
    return MetaObject()->GetName();
}
