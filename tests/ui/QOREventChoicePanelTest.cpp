/*
 * Drives an event choice panel under a PanelHost window, from construction to destruction. Lines
 * go in through AddEventInList and are picked on the panel's selector list, but GetSelected stays
 * at -1 until PressOK, which runs the host's OnOK while the choice can already be read.
 * Destruction waits for ProcessEvents; the panel's destructor then sets host.panel to null, and
 * that is how the last test sees it gone.
 */
#include "PanelHost.h"

#include "QORApplication.h"
#include "QORDlgSelectorList.h"

#include <gtest/gtest.h>

TEST(QOREventChoicePanel, IsBuiltHiddenWithItsListAndAnswersMinusOneUntilOK)
{
    PanelHost host;
    QOREventChoicePanel* panel = host.panel;

    EXPECT_EQ(panel->GetSelected(), -1);
    EXPECT_EQ(panel->GetStyle(), 0x40400);
    EXPECT_EQ(panel->GetDefaultOrientation(), 1);
    EXPECT_EQ(panel->GetVisibility(), QORDlgWindow::Hidden);
    EXPECT_STREQ(panel->IsA(), "QORDlgDialog");
    EXPECT_EQ(panel->GetFather(), &host);

    QORDlgSelectorList* list = panel->GetSelectorList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(panel->FindChild("DeviceEvent"), list);
    EXPECT_EQ(list->GetStyle(), 0);

    panel->Show();
    EXPECT_EQ(panel->GetVisibility(), QORDlgWindow::Shown);
    // The panel, never confirmed, goes with its parent (leak-checked).
}

TEST(QOREventChoicePanel, ResourceFilesRunFromThePanelToItsBases)
{
    PanelHost host;
    // Levels -1 and 0 both name the panel itself, and each further level goes one base up. Level 3
    // lies past QORDlgWindow and gives null, which EXPECT_STREQ matches only with another null.
    const struct {
        int level;
        const char* file;
    } chain[] = {{-1, "QOREventChoicePanel"}, {0, "QOREventChoicePanel"}, {1, "QORDlgDialog"}, {2, "QORDlgWindow"},
                 {3, nullptr}};
    for (const auto& step : chain)
        EXPECT_STREQ(host.panel->GetResourceFilename(step.level), step.file) << "level " << step.level;
}

TEST(QOREventChoicePanel, LinesAppearInTheOrderTheyWereAdded)
{
    PanelHost host;
    host.Fill({"Tracker", "Buttons", "Counter"});
    // A null name adds no line, so the count below stays at 3.
    host.panel->AddEventInList(nullptr);

    QORDlgSelectorList* list = host.panel->GetSelectorList();
    ASSERT_EQ(list->GetLineCount(), 3);
    const char* expected[] = {"Tracker", "Buttons", "Counter"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_STREQ(list->GetLine(row), expected[row]);
        EXPECT_EQ(list->GetLineFlags(row), 0x40);
    }
}

// The father reads the chosen line during its OK handler, while the panel
// lives; the main loop's next turn destroys the panel. With nothing selected
// the panel stores what the list reports.
TEST(QOREventChoicePanel, TheFatherReadsTheChoiceAtOKAndThePanelGoesAfterwards)
{
    // Row -1 stands for no selection: Select is skipped, yet OK still reaches the host, which
    // records -1.
    for (int row : {2, 0, -1}) {
        SCOPED_TRACE(row);
        // Declared before the host, so it outlives the host and its panel in each round.
        QORApplication application("panel");
        PanelHost host;
        host.Fill({"Tracker", "Buttons", "Counter"});
        // A copy of the pointer, good only until ProcessEvents below destroys the panel; after
        // that only host.panel, by then null, may be looked at.
        QOREventChoicePanel* panel = host.panel;
        panel->Show();

        if (row >= 0) {
            ASSERT_EQ(panel->GetSelectorList()->Select(row), 0);
            // Picking a line confirms nothing.
            EXPECT_EQ(panel->GetSelected(), -1);
            EXPECT_TRUE(host.selectedAtOK.empty());
        }

        ASSERT_EQ(panel->PressOK(), 0);
        EXPECT_EQ(host.selectedAtOK, std::vector<int>{row});
        EXPECT_EQ(host.okFrom, panel);
        ASSERT_NE(host.panel, nullptr); // destroyed later, never during the call
        EXPECT_EQ(panel->GetSelected(), row);

        application.ProcessEvents(0);
        EXPECT_EQ(host.panel, nullptr);
        EXPECT_EQ(host.GetChildCount(), 0);
    }
}
