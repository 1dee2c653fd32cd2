// Colours derived from texts (tags, avatars) and small colour rules of the views.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

// A colour from a 0xAARRGGBB constant, the form the theme tables are written in.
inline QColor argb(QRgb v) { return QColor::fromRgba(v); }

// A colour as a style-sheet value, alpha included.
inline QString cssRgba(const QColor &c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The eight colours tags are drawn in.
const QList<QRgb> &tagPalette();
// A palette colour chosen by a hash of the text: the same text gets the same colour everywhere.
QColor str2color(const QString &text, int alpha = 255);
// A named colour ("red", "pink", ...) or a palette colour by the sum of the text's code units,
// avoiding colours in `used` while unused ones remain.
QColor str2color2(const QString &text, const QList<QRgb> &used = {});
// The colour of disabled texts: none (the default) when enabled, else `titleColor` at 60 %.
std::optional<QColor> disabledTextColor(bool enabled, const std::optional<QColor> &titleColor);
