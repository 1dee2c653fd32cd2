// Text that shrinks to fit: the size at which a line of text fills the room it has.
#pragma once

#include <QFont>
#include <QString>

enum class FontSizeUnit { Pixels, Points };

// The largest size from `largest` down to `smallest` at which `text` in `font` (at that size) is
// at most `room` wide; `smallest` when no size fits. Widths are taken to grow with the size.
// Each size measured costs a font engine (a match against the whole font configuration and a face
// set up, about a third of a millisecond the first time), so the sizes are not tried one by one:
// the width at the largest gives a proportional guess, and the guess and its neighbour settle it.
int largestFittingFontSize(QFont font, const QString &text, int room, int largest, int smallest, FontSizeUnit unit);
