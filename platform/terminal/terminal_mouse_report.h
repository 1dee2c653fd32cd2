// The text of one mouse report, as a terminal sends it to the program that asked for mouse
// tracking. Shared by the emulator's own click reports and the application's drag and wheel reports.
#pragma once

#include <QString>

#include "terminal/terminal_prescanner.h"

namespace cv {

// The character of a legacy coordinate: value + 32 while value is at most `limit`, else U+0000.
QString legacyMouseCoordinate(int value, int limit);

// One report. `code` is the button number with the modifier bits (Shift 4, Alt 8, Control 16) and
// the motion bit (32); col and row count from 0. A release in the legacy and urxvt forms sends
// button 3 with the modifier bits; SGR keeps the code and ends with "m".
QString encodeTerminalMouseReport(TerminalMouseEncoding encoding, int code, int col, int row, bool release = false);

}  // namespace cv
