#pragma once

#include "QORDlgDialog.h"
#include "QORExport.h"
#include "QORString.h"

class QORCommand;
class QORDlgSelectorList;
class QORNotification;

// A small dialog from which a user picks one event kind out of a list of
// names. The application makes it under one of its windows, fills it with
// AddEventInList, shows it, and reads GetSelected when the panel's OK
// notification reaches it: the panel then still exists, and goes by delayed
// destruction right after. Its texts come from the resource file
// "QOREventChoicePanel". It keeps the dialog's meta-class.
//
// Like every window made with a parent, the panel belongs to that parent
// until OK hands it to the main loop. Main thread only.
class QORVR_EXPORT QOREventChoicePanel : public QORDlgDialog {
public:
    QOREventChoicePanel(QORDlgWindow* parent, const QORString& name);
    ~QOREventChoicePanel() override;

    // Appends a line with that text; a null name adds nothing.
    void AddEventInList(const char* name);
    void Show();
    // The line chosen at the last OK (numbered from 0); -1 until then.
    int GetSelected() const { return _selected; }

    // Level 0 names the panel's own file; each level above walks one step
    // further up the chain of its bases.
    const char* GetResourceFilename(int level = 0) const override;

    // The list of event names, a child of the panel named "DeviceEvent";
    // for a driver that shows the lines and picks one.
    QORDlgSelectorList* GetSelectorList() const { return _selectorList; }

    void OKPanel(QORCommand* from, QORNotification* notification, void* data);
    void Selection(QORCommand* from, QORNotification* notification, void* data);

private:
    int _selected;
    // Owned by the panel as its child window, released with it.
    QORDlgSelectorList* _selectorList;
};
