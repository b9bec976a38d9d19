#pragma once

#include "QORExport.h"
#include "QORNotification.h"
#include "QORRef.h"

class QORThrMessage;

// The notification by which a main-thread message queue hands one message
// to its destination command.
//
// Who releases what: the queue holds one reference on each message it was
// given, and hands that reference over with the notification. A handler that
// consumes the message releases it once (QORThrMessage::Release). When no
// callback at all handles the notification, the queue releases the message
// itself. The notification holds a reference of its own as long as it lives,
// so GetMessage stays valid for the whole notification.
class QORVR_EXPORT QORMsgQSingleMsgNotif : public QORNotification {
public:
    explicit QORMsgQSingleMsgNotif(QORThrMessage* message);
    ~QORMsgQSingleMsgNotif() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();
    // "QORMsgQSingleMsgNotif", the class name to register analyse callbacks with.
    static const char* ClassName();

    QORThrMessage* GetMessage() const { return _message.Get(); }

private:
    QORRef<QORThrMessage> _message;
};
