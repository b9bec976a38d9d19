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

    // windows.h makes GetMessage a macro for GetMessageA (GetMessageW with
    // UNICODE). The method keeps its name whether a consumer includes
    // windows.h before or after this header: the macro is set aside here,
    // and on Windows the two names it renames a call to forward to it.
#pragma push_macro("GetMessage")
#undef GetMessage
    QORThrMessage* GetMessage() const { return _message.Get(); }
#if defined(_WIN32)
    QORThrMessage* GetMessageA() const { return GetMessage(); }
    QORThrMessage* GetMessageW() const { return GetMessage(); }
#endif
#pragma pop_macro("GetMessage")

private:
    QORRef<QORThrMessage> _message;
};
