// The notification that hands one queued message to its destination command.

#include "QORMsgQSingleMsgNotif.h"

#include "QORMetaClass.h"
#include "QORThrMessage.h"

// Wraps one queued message in a notification that shares ownership of it, under a meta-class
// derived from that of QORNotification.
QORMsgQSingleMsgNotif::QORMsgQSingleMsgNotif(QORThrMessage* message)
    : _message(QORRef<QORThrMessage>::Share(message))
{
}

QORMsgQSingleMsgNotif::~QORMsgQSingleMsgNotif() = default;

QORMetaClass* QORMsgQSingleMsgNotif::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORMsgQSingleMsgNotif::MetaObject()
{
    // The registry is asked once, at the first call. The base's MetaObject runs as an argument,
    // before the registry lock is taken.
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORMsgQSingleMsgNotif", 1, QORNotification::MetaObject(),
                                                       "QORNull", "Visualization", sizeof(QORMsgQSingleMsgNotif));
    return meta;
}

const char* QORMsgQSingleMsgNotif::ClassName()
{
    return MetaObject()->GetName();
}
