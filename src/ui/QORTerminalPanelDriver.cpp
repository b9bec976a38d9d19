// Drives an event choice panel from a terminal.

#include "QORTerminalPanelDriver.h"

#include "QORDlgSelectorList.h"
#include "QOREventChoicePanel.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

QORTerminalPanelDriver::QORTerminalPanelDriver(FILE* input, FILE* output) : _input(input), _output(output)
{
}

int QORTerminalPanelDriver::Choose(QOREventChoicePanel* panel)
{
    if (!panel || !_input || !_output)
        return -1;
    QORDlgSelectorList* list = panel->GetSelectorList();
    // A panel without a list is treated as one without lines, and neither is shown.
    const int count = list ? list->GetLineCount() : 0;
    if (count == 0) {
        std::fputs("No kind to choose from.\n", _output);
        std::fflush(_output);
        return -1;
    }
    panel->Show();
    PrintLines(panel, count);
    for (;;) {
        std::fprintf(_output, "Kind number (1-%d): ", count);
        std::fflush(_output);
        const int number = ReadNumber(count);
        if (number < 0) {
            // No Enter was typed at the end of input, so the prompt's line is ended here.
            std::fputc('\n', _output);
            std::fflush(_output);
            return -1;
        }
        if (number == 0) {
            std::fprintf(_output, "Please type a number from 1 to %d.\n", count);
            continue;
        }
        const int row = number - 1;
        // OKPanel copies the list's selection when OK is pressed, so the row must be selected
        // first; a failed Select leaves OK unpressed.
        if (list->Select(row) != 0 || panel->PressOK() != 0)
            return -1;
        return row;
    }
}

void QORTerminalPanelDriver::PrintLines(QOREventChoicePanel* panel, int count)
{
    QORDlgSelectorList* list = panel->GetSelectorList();
    for (int row = 0; row < count; ++row)
        std::fprintf(_output, "%3d  %s\n", row + 1, list->GetLine(row));
}

int QORTerminalPanelDriver::ReadNumber(int count)
{
    // Room for any sensible answer; a longer line is refused whole.
    char line[64];
    if (!std::fgets(line, sizeof line, _input))
        return -1;
    const size_t length = std::strlen(line);
    // A missing newline means an over-long line, unless the input ended: a last "2" without Enter
    // still counts.
    if (length > 0 && line[length - 1] != '\n' && !std::feof(_input)) {
        DropRestOfLine();
        return 0;
    }

    const char* text = line;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // Refuses "-1" and also "+2", which strtol would take; past this test strtol has at least one
    // digit to convert.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would refuse a good
    // number.
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    // Skips the newline fgets kept: "2 \n" passes, "2x\n" does not.
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (errno != 0 || *end != '\0' || number < 1 || number > count)
        return 0;
    return static_cast<int>(number);
}

void QORTerminalPanelDriver::DropRestOfLine()
{
    // An int keeps EOF distinct from every character.
    int character;
    do
        character = std::fgetc(_input);
    while (character != '\n' && character != EOF);
}
