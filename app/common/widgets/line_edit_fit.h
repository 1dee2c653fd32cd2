// Widths of single-line fields that must show a text whole: a four-digit number, or a placeholder
// that would otherwise be cut.
#pragma once

#include <QString>
#include <functional>

class QLineEdit;

// Keeps `edit` wide enough to show `text()` whole: its minimum width (or, with `fixedWidth`, its
// width) is the text's width plus the field's own margins, padding, frame and side icons. It is
// set at once from the usual padding and again from the field's real chrome whenever it is shown
// or its style or font change.
void fitLineEditToText(QLineEdit *edit, std::function<QString()> text, bool fixedWidth = false);
