#pragma once

#include "QORBaseUnknown.h"
#include "QORExport.h"

// A reference-counted message handed to callbacks and commands. Its class
// name (IsA) names the callback event it raises when dispatched on its own.
class QORVR_EXPORT QORNotification : public QORBaseUnknown {
public:
    explicit QORNotification(int value = 0);
    ~QORNotification() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();
    static const char* ClassName();

    // The value the notification was built with.
    int GetValue() const { return _value; }

private:
    int _value;
};
