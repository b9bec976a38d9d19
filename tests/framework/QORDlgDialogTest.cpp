/*
 * Plays a user's session with a dialog that holds a selector list, and checks the list's row rules
 * on their own. Picking a row sends the list's notification to the dialog; pressing OK makes the
 * dialog store the selected row, notify its father and ask for its own destruction. The father
 * reads the stored row during that call, while the dialog still exists, and the application's loop
 * destroys the dialog afterwards. Picks and presses work only on shown windows, so a session
 * starts by making the dialog visible.
 */
#include "QORApplication.h"
#include "QORDlgDialog.h"
#include "QORDlgSelectorList.h"
#include "QORDlgWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A choice dialog wired the way an application's panel wires one: a list
// child, its selection and the OK press analysed by the dialog itself, which
// records the choice, tells its father and asks for its own destruction.
class ChoiceDialog : public QORDlgDialog {
public:
    ChoiceDialog(QORDlgWindow* parent, bool* destroyed) : QORDlgDialog(parent, "Choice", 0x40400), _destroyed(destroyed)
    {
        SetDefaultOrientation(1);
        list = new QORDlgSelectorList(this, "DeviceEvent", 0);
        // The source filter names the dialog, yet the list's selection passes it, since a source
        // also covers the commands inside it. The notification object narrows it to this list.
        AddAnalyseNotificationCB(this, list->GetListSelectNotification(),
                                 static_cast<QORAnalyseNotificationMethod>(&ChoiceDialog::Selection), nullptr);
        AddAnalyseNotificationCB(this, GetDiaOKNotification(),
                                 static_cast<QORAnalyseNotificationMethod>(&ChoiceDialog::OKPanel), nullptr);
    }
    // Writes without a null check, so a valid flag that outlives the dialog must be given.
    ~ChoiceDialog() override { *_destroyed = true; }

    void Selection(QORCommand*, QORNotification*, void*) { ++selections; }
    void OKPanel(QORCommand*, QORNotification*, void*)
    {
        // Starts at -2 because GetSelect() writes -1 for no selection; a call that wrote nothing
        // would show.
        int index = -2;
        list->GetSelect(&index, 1);
        // Must come before the send: the father reads this field inside its handler, before
        // SendNotification() returns.
        selected = index;
        SendNotification(GetFather(), GetDiaOKNotification());
        // Delayed because this handler, and the PressOK() that led to it, are still running on the
        // dialog.
        RequestDelayedDestruction();
    }

    QORDlgSelectorList* list;
    int selected = -1;
    int selections = 0;

private:
    bool* _destroyed;
};

// The application's window: hears the dialog's OK and reads the choice then.
class HostWindow : public QORDlgWindow {
public:
    HostWindow() : QORDlgWindow(nullptr, "Host") {}
    void Listen(ChoiceDialog* dialog)
    {
        // Borrowed, not owned. OnOK() uses it while the dialog is sending, so the dialog is alive
        // then; it must not be used after the dialog's destruction.
        _dialog = dialog;
        AddAnalyseNotificationCB(dialog, dialog->GetDiaOKNotification(),
                                 static_cast<QORAnalyseNotificationMethod>(&HostWindow::OnOK), nullptr);
    }
    void OnOK(QORCommand* from, QORNotification*, void*)
    {
        seenFrom = from;
        seenSelection = _dialog->selected;
    }
    QORCommand* seenFrom = nullptr;
    // Differs from -1, the dialog's value for no choice, so a handler that never ran can be told
    // from one that read an empty choice.
    int seenSelection = -2;

private:
    ChoiceDialog* _dialog = nullptr;
};

} // namespace

TEST(QORDlgDialog, AUserPicksARowAndTheFatherReadsItAtOK)
{
    QORApplication application("dialog");
    HostWindow host;
    bool destroyed = false;
    auto* dialog = new ChoiceDialog(&host, &destroyed);
    host.Listen(dialog);
    // Row -1 appends, which gives the names the rows 0, 1 and 2 in this order.
    for (const char* name : {"Buttons", "Tracker", "Counter"})
        dialog->list->SetLine(name, -1, 0x40);

    // A driver finds the rows through the dialog.
    auto* list = dynamic_cast<QORDlgSelectorList*>(dialog->FindChild("DeviceEvent"));
    ASSERT_EQ(list, dialog->list);
    ASSERT_EQ(list->GetLineCount(), 3);
    EXPECT_STREQ(list->GetLine(0), "Buttons");
    EXPECT_STREQ(list->GetLine(2), "Counter");
    EXPECT_EQ(list->GetLineFlags(1), 0x40);
    // Filled with 7 so that the -1 written to the first entry for an empty selection can be seen.
    int rows[2] = {7, 7};
    EXPECT_EQ(list->GetSelect(rows, 2), 0);
    EXPECT_EQ(rows[0], -1);

    // Hidden: nothing can be picked or pressed.
    EXPECT_EQ(dialog->GetVisibility(), QORDlgWindow::Hidden);
    EXPECT_EQ(list->Select(1), -1);
    EXPECT_EQ(dialog->PressOK(), -1);
    EXPECT_EQ(dialog->selected, -1);

    // Showing the dialog is enough to make its list shown too; from here picks and presses are
    // accepted.
    dialog->SetVisibility(QORDlgWindow::Shown);
    EXPECT_EQ(list->IsShown(), 1);
    EXPECT_EQ(list->Select(5), -1);
    EXPECT_EQ(list->Select(1), 0);
    // Exactly one: the refused Select(5), beyond the three rows, and the earlier pick on the
    // hidden list sent no notification.
    EXPECT_EQ(dialog->selections, 1);
    EXPECT_EQ(list->GetSelect(rows, 1), 1);
    EXPECT_EQ(rows[0], 1);

    // The whole chain runs inside this call: OKPanel() stores row 1, then the host's OnOK() reads
    // it, so both host fields can be checked right after.
    EXPECT_EQ(dialog->PressOK(), 0);
    EXPECT_EQ(host.seenFrom, dialog);
    EXPECT_EQ(host.seenSelection, 1);
    EXPECT_FALSE(destroyed); // destroyed later, by the loop

    application.ProcessEvents(0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(host.GetChildCount(), 0);
}

// Without an OK there is no destruction request and no loop; releasing the host must destroy the
// child dialog by itself.
TEST(QORDlgDialog, AnUnconfirmedDialogGoesWithItsParent)
{
    bool destroyed = false;
    auto* host = new HostWindow;
    auto* dialog = new ChoiceDialog(host, &destroyed);
    host->Listen(dialog);
    EXPECT_EQ(dialog->selected, -1);
    host->Release();
    EXPECT_TRUE(destroyed);
}

TEST(QORDlgSelectorList, RowsAreAppendedReplacedAndCleared)
{
    QORDlgWindow parent(nullptr, "parent");
    auto* list = new QORDlgSelectorList(&parent, "list");
    EXPECT_EQ(list->SetLine("a"), 0);
    EXPECT_EQ(list->SetLine("b", 1), 1); // the row count appends too
    // Row 1 exists by now, so the same index replaces "b" instead of appending; the list keeps two
    // rows, and GetLine(2) below is null.
    EXPECT_EQ(list->SetLine("B", 1), 1);
    // Row 5 would leave a gap after the two rows, so it is refused.
    EXPECT_EQ(list->SetLine("x", 5), -1);
    EXPECT_EQ(list->SetLine(nullptr), -1);
    EXPECT_STREQ(list->GetLine(1), "B");
    EXPECT_EQ(list->GetLine(2), nullptr);
    EXPECT_EQ(list->SetSelect(1), 0);
    list->ClearLine();
    // Starts at 0 so that the -1 is visibly written: clearing the rows drops the selection of row
    // 1 as well.
    int row = 0;
    EXPECT_EQ(list->GetSelect(&row, 1), 0);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(list->GetLineCount(), 0);

    parent.SetVisibility(QORDlgWindow::Hidden);
    // Gives the list a row 0, so the refused pick below is due to the hidden parent and not to an
    // empty list.
    list->SetLine("a");
    EXPECT_EQ(list->IsShown(), 0); // a hidden parent hides its list
    EXPECT_EQ(list->Select(0), -1);
}

TEST(QORDlgDialog, ResourceFilesRunFromTheClassToItsBases)
{
    QORDlgDialog dialog(nullptr, "dialog", 0x40400);
    EXPECT_STREQ(dialog.GetResourceFilename(0), "QORDlgDialog");
    EXPECT_STREQ(dialog.GetResourceFilename(1), "QORDlgWindow");
    // The names end at QORDlgWindow, although the dialog is a kind of QORCommand too; null marks
    // the end.
    EXPECT_EQ(dialog.GetResourceFilename(2), nullptr);
    EXPECT_EQ(dialog.GetStyle(), 0x40400);
    EXPECT_STREQ(dialog.IsA(), "QORDlgDialog");
    EXPECT_EQ(dialog.IsAKindOf("QORCommand"), 1);
    EXPECT_STREQ(dialog.GetDiaOKNotification()->IsA(), "QORDlgDiaOKNotification");
    EXPECT_EQ(dialog.GetDiaOKNotification()->IsAKindOf("QORNotification"), 1);
}
