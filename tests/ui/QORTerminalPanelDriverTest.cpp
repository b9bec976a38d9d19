/*
 * Runs QORTerminalPanelDriver against a PanelHost with a scripted terminal in place of a user.
 * Terminal feeds the typed text through a pipe and collects the output in memory; Choose prints
 * the panel's lines, reads numbers and either confirms one or gives -1. A confirmed choice shows
 * up in three places: the returned row, the host's selectedAtOK, and a panel that is gone after
 * ProcessEvents. An unconfirmed one leaves the panel alive and selectedAtOK empty.
 */
#include "PanelHost.h"

#include "QORApplication.h"
#include "QORTerminalPanelDriver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A terminal: what the user types, written whole into a pipe and closed
// (so the driver meets the end of input after it), and what the driver prints.
class Terminal {
public:
    explicit Terminal(const std::string& typed)
    {
        int ends[2] = {-1, -1};
        if (pipe(ends) != 0)
            return;
        // Nothing reads the pipe yet, so the typed text must fit in its buffer, or this write
        // would block for good.
        const ssize_t written = write(ends[1], typed.data(), typed.size());
        close(ends[1]);
        // After a failed or short write both streams stay null, which the destructor allows for.
        if (written != static_cast<ssize_t>(typed.size())) {
            close(ends[0]);
            return;
        }
        // The stream takes over the descriptor, so fclose in the destructor closes the read end
        // too.
        input = fdopen(ends[0], "r");
        output = open_memstream(&_printed, &_printedSize);
    }
    ~Terminal()
    {
        if (input)
            std::fclose(input);
        if (output)
            std::fclose(output);
        // The buffer of open_memstream belongs to the caller, and may be freed only after fclose,
        // which can still write to it or move it.
        std::free(_printed);
    }
    // A copy would close the same streams and free the same buffer a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::string Printed()
    {
        // open_memstream brings _printed and _printedSize up to date only on a flush or close, so
        // without this the string could be stale or the pointer still null.
        std::fflush(output);
        return std::string(_printed, _printedSize);
    }

    FILE* input = nullptr;
    FILE* output = nullptr;

private:
    char* _printed = nullptr;
    size_t _printedSize = 0;
};

// Counts matches that do not overlap, as the search resumes behind each one. The part must not be
// empty, or the search would stay in place.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

TEST(QORTerminalPanelDriver, PrintsTheLinesNumberedAndConfirmsTheTypedOne)
{
    QORApplication application("terminal");
    PanelHost host;
    host.Fill({"Tracker", "Buttons", "Counter"});
    Terminal terminal("2\n");

    QORTerminalPanelDriver driver(terminal.input, terminal.output);
    // The user counts from 1 and the panel from 0, so the typed 2 comes back as row 1.
    EXPECT_EQ(driver.Choose(host.panel), 1);
    EXPECT_EQ(host.selectedAtOK, std::vector<int>{1});
    EXPECT_EQ(terminal.Printed(), "  1  Tracker\n"
                                  "  2  Buttons\n"
                                  "  3  Counter\n"
                                  "Kind number (1-3): ");

    application.ProcessEvents(0);
    EXPECT_EQ(host.panel, nullptr);
}

// Every refused line asks again; the first good one is confirmed.
TEST(QORTerminalPanelDriver, RefusedLinesAreAskedAgain)
{
    // The chosen value is a row from 0, and refusals counts the lines typed before the good one.
    // In the mixed case these are the empty line, x, 0, 4, -1, "2 3", +2 and 1x, eight in all, and
    // then 3 gives row 2.
    const struct {
        const char* typed;
        int chosen;
        size_t refusals;
    } cases[] = {
        {"3", 2, 0},             // the last line may end with the input
        {" 1 \n", 0, 0},         // blanks around the number
        {"\nx\n0\n4\n-1\n2 3\n+2\n1x\n3\n", 2, 8},
        {"99999999999999999999\n2\n", 1, 1},
        {"1111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
         "1\n2\n",
         1, 1}, // longer than the driver reads at once: refused whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QORApplication application("terminal");
        PanelHost host;
        host.Fill({"Tracker", "Buttons", "Counter"});
        Terminal terminal(c.typed);

        QORTerminalPanelDriver driver(terminal.input, terminal.output);
        EXPECT_EQ(driver.Choose(host.panel), c.chosen);
        EXPECT_EQ(host.selectedAtOK, std::vector<int>{c.chosen});
        const std::string printed = terminal.Printed();
        EXPECT_EQ(CountOf(printed, "Please type a number from 1 to 3.\n"), c.refusals) << printed;
        // The prompt is printed once for each line read, the accepted one included, hence one more
        // than the refusals.
        EXPECT_EQ(CountOf(printed, "Kind number (1-3): "), c.refusals + 1) << printed;
        application.ProcessEvents(0);
        EXPECT_EQ(host.panel, nullptr);
    }
}

// The end of input, or nothing to choose from, gives -1 and leaves the panel
// unconfirmed under its parent.
TEST(QORTerminalPanelDriver, EndOfInputOrAnEmptyPanelGivesMinusOne)
{
    // The filled panel has two lines, so 9 and 5 are out of range and the input ends without a
    // choice. In the last case 1 is typed but the panel has no line for it.
    const struct {
        const char* typed;
        bool filled;
    } cases[] = {{"", true}, {"x\n9\n", true}, {"5", true}, {"1\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QORApplication application("terminal");
        PanelHost host;
        if (c.filled)
            host.Fill({"Tracker", "Buttons"});
        Terminal terminal(c.typed);

        QORTerminalPanelDriver driver(terminal.input, terminal.output);
        EXPECT_EQ(driver.Choose(host.panel), -1);
        EXPECT_TRUE(host.selectedAtOK.empty());
        // Gives a pending destruction its chance to run, so that the panel found alive below shows
        // that none was queued.
        application.ProcessEvents(0);
        ASSERT_NE(host.panel, nullptr);
        EXPECT_EQ(host.panel->GetSelected(), -1);
    }
    EXPECT_EQ(QORTerminalPanelDriver(stdin, stdout).Choose(nullptr), -1);
}
