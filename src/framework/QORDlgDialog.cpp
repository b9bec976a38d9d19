// A dialog window with an OK button.

#include "QORDlgDialog.h"

#include "QORMetaClass.h"

// Adds an OK button to a dialog window, as a notification made once with the dialog and sent anew
// by each PressOK. The dialog starts hidden, and PressOK refuses until its own visibility is
// Shown. A press travels through SendNotification, with the dialog as both sender and first
// target.
QORDlgDialog::QORDlgDialog(QORDlgWindow* parent, const char* name, int style)
    : QORDlgWindow(parent, name, style),
      _okNotification(QORRef<QORNotification>::Adopt(new QORDlgNotification("QORDlgDiaOKNotification")))
{
    SetVisibility(Hidden);
}

QORDlgDialog::~QORDlgDialog()
{
}

QORMetaClass* QORDlgDialog::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORDlgDialog::MetaObject()
{
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORDlgDialog", 1, QORDlgWindow::MetaObject(), "QORNull",
                                                       "Visualization", sizeof(QORDlgDialog));
    return meta;
}

int QORDlgDialog::PressOK()
{
    if (!IsShown())
        return -1;
    SendNotification(this, _okNotification.Get());
    // Reports that the press was sent, not that a callback handled it.
    return 0;
}

int QORDlgDialog::IsShown() const
{
    return GetVisibility() == Shown ? 1 : 0;
}

const char* QORDlgDialog::GetResourceFilename(int level) const
{
    // Level 0 names this class; each further level goes one base class up.
    return level <= 0 ? "QORDlgDialog" : QORDlgWindow::GetResourceFilename(level - 1);
}
