// A dialog from which a user picks one event kind.

#include "QOREventChoicePanel.h"

#include "QORDlgSelectorList.h"
#include "QORUnicodeString.h"

namespace {
// The dialog framework's values: a dialog with an OK button, a vertical
// layout, a plain single-choice list, and the line flags of a selectable row.
constexpr int kPanelStyle = 0x40400;
constexpr int kVerticalOrientation = 1;
constexpr int kListStyle = 0;
constexpr int kLineFlags = 0x40;
} // namespace

QOREventChoicePanel::QOREventChoicePanel(QORDlgWindow* parent, const QORString& name)
    : QORDlgDialog(parent, name, kPanelStyle), _selected(-1), _selectorList(nullptr)
{
    SetDefaultOrientation(kVerticalOrientation);
    _selectorList = new QORDlgSelectorList(this, "DeviceEvent", kListStyle);
    AddAnalyseNotificationCB(this, _selectorList->GetListSelectNotification(),
                             static_cast<QORAnalyseNotificationMethod>(&QOREventChoicePanel::Selection), nullptr);
    AddAnalyseNotificationCB(this, GetDiaOKNotification(),
                             static_cast<QORAnalyseNotificationMethod>(&QOREventChoicePanel::OKPanel), nullptr);
}

QOREventChoicePanel::~QOREventChoicePanel()
{
    // The list is a child window: the dialog's destruction releases it.
    _selectorList = nullptr;
}

void QOREventChoicePanel::AddEventInList(const char* name)
{
    if (_selectorList && name)
        _selectorList->SetLine(QORUnicodeString(name), -1, kLineFlags);
}

void QOREventChoicePanel::Show()
{
    SetVisibility(Shown);
}

const char* QOREventChoicePanel::GetResourceFilename(int level) const
{
    return level <= 0 ? "QOREventChoicePanel" : QORDlgDialog::GetResourceFilename(level - 1);
}

void QOREventChoicePanel::OKPanel(QORCommand*, QORNotification*, void*)
{
    // GetSelect writes -1 when nothing is selected; the same if it wrote nothing.
    int index = -1;
    if (_selectorList)
        _selectorList->GetSelect(&index, 1);
    _selected = index;
    SendNotification(GetFather(), GetDiaOKNotification());
    RequestDelayedDestruction();
}

void QOREventChoicePanel::Selection(QORCommand*, QORNotification*, void*)
{
}
