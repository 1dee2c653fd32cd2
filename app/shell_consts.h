// Window-shell constants of this build.
#pragma once

#include <QMargins>
#include <QString>

// Width of the border drawn around a window's content.
inline constexpr double kWindowBorderWidth = 0.0;
// Step by which restored windows are offset, per window id and per display.
inline constexpr double kNewWindowOffset = 56.0;
// Extra room around the resize edge of windows.
inline const QMargins kDragToResizeAreaPadding{0, 0, 0, 0};

// The text with every blank replaced by a no-break space, so that it never wraps there.
inline QString nonBreaking(QString text) {
  text.replace(QLatin1Char(' '), QChar(0x00A0));
  return text;
}
