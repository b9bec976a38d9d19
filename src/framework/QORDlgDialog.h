#pragma once

#include "QORDlgWindow.h"
#include "QORExport.h"
#include "QORRef.h"

// A dialog window with an OK button. It starts hidden, and shows as a window
// of its own, whatever its parent's visibility.
class QORVR_EXPORT QORDlgDialog : public QORDlgWindow {
public:
    QORDlgDialog(QORDlgWindow* parent, const char* name, int style = 0);
    ~QORDlgDialog() override;

    QORMetaClass* GetMetaObject() const override;
    static QORMetaClass* MetaObject();

    // The notification a press of OK sends; one object for the dialog's life,
    // of the class "QORDlgDiaOKNotification".
    QORNotification* GetDiaOKNotification() const { return _okNotification.Get(); }

    // What a user's press of OK does: the OK notification goes from the
    // dialog to itself, and on to its fathers when the dialog does not handle
    // it. 0, or -1 when the dialog is not shown (a hidden button cannot be pressed).
    int PressOK();

    int IsShown() const override;
    const char* GetResourceFilename(int level = 0) const override;

private:
    QORRef<QORNotification> _okNotification;
};
