// The base of the dialog windows, and the dialog notifications.

#include "QORDlgWindow.h"

#include "QORMetaClass.h"

// Gives dialog notifications and windows their run-time class, and answers a window's parent and
// visibility questions through the father chain. A notification looks its meta-class up by the
// name it is given, while the windows share one.
QORDlgNotification::QORDlgNotification(const char* className)
    : _meta(fct_RetrieveMetaObject(className, 1, QORNotification::MetaObject(), "QORNull", "Visualization",
                                   sizeof(QORDlgNotification)))
{
}

QORMetaClass* QORDlgNotification::GetMetaObject() const
{
    return _meta ? _meta : QORNotification::MetaObject();
}

QORDlgWindow::QORDlgWindow(QORDlgWindow* parent, const char* name, int style)
    : QORCommand(parent, name), _style(style), _orientation(0), _visibility(Shown)
{
    SetOwnedByFather(parent != nullptr);
}

QORDlgWindow::~QORDlgWindow()
{
    // Runs before the base destructor, while the dynamic_cast in GetParentWindow still succeeds on
    // this object.
    ReleaseOwnedChildren();
}

QORMetaClass* QORDlgWindow::GetMetaObject() const
{
    return MetaObject();
}

QORMetaClass* QORDlgWindow::MetaObject()
{
    static QORMetaClass* meta = fct_RetrieveMetaObject("QORDlgWindow", 1, QORCommand::MetaObject(), "QORNull",
                                                       "Visualization", sizeof(QORDlgWindow));
    return meta;
}

QORDlgWindow* QORDlgWindow::GetParentWindow() const
{
    return dynamic_cast<QORDlgWindow*>(GetFather());
}

int QORDlgWindow::IsShown() const
{
    if (_visibility != Shown)
        return 0;
    const QORDlgWindow* parent = GetParentWindow();
    // The call is virtual and climbs to the root, so one hidden ancestor gives 0 for a window that
    // is itself Shown.
    return !parent || parent->IsShown() ? 1 : 0;
}

const char* QORDlgWindow::GetResourceFilename(int level) const
{
    return level <= 0 ? "QORDlgWindow" : nullptr;
}
