#pragma once

#include "QORExport.h"

#include <cstdio>

class QOREventChoicePanel;

// Lets a user drive an event choice panel from a terminal: shows the panel,
// prints its lines numbered from 1, reads a line number and Enter, selects
// that line and presses OK, as a user's click and press would. A line that
// is not a number of a line (empty, not a number, out of range, trailing
// text, over-long) is refused and the number asked again. Neither stream is
// owned. Main thread only, like the panel.
class QORVR_EXPORT QORTerminalPanelDriver {
public:
    QORTerminalPanelDriver(FILE* input, FILE* output);

    // The chosen line, numbered from 0 as the panel's GetSelected, once the
    // panel has had its OK (its father has been told, and the panel waits for
    // its delayed destruction: do not touch it after OK unless you hold a
    // reference). -1 when the input ends first, the panel has no line, or a
    // null panel or stream was given; the panel then stays as it was.
    int Choose(QOREventChoicePanel* panel);

private:
    void PrintLines(QOREventChoicePanel* panel, int count);
    // The line number read (1..count), 0 for a refused line, -1 at end of input.
    int ReadNumber(int count);
    void DropRestOfLine();

    FILE* _input;
    FILE* _output;
};
