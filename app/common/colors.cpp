/*
 * Maps texts to colours, mostly through one fixed palette. Both text functions reduce the string
 * to an index modulo 8, so the palette must keep at least eight entries, and reordering them
 * changes the colours texts already have.
 */
#include "colors.h"

#include <QHash>

const QList<QRgb> &tagPalette() {
  static const QList<QRgb> palette = {0xFF4A7ABD, 0xFF2F65BA, 0xFF5B8FD4, 0xFF3E7CA8,
                                      0xFF6B6FC0, 0xFF3A8FB0, 0xFF5A73B8, 0xFF4E9BC4};
  return palette;
}

QColor str2color(const QString &text, int alpha) {
  uint64_t hash = 0;
  for (QChar c : text) hash = hash * 31 + c.unicode();  // wraps at 64 bits
  // The text "a" hashes to 97, and 97 % 8 = 1 picks the second entry.
  const uint64_t index = ((hash & 0xFFFFFFFFu) & 0xFFFFFF) % 8;
  QColor color = QColor::fromRgba(tagPalette()[static_cast<int>(index)]);
  color.setAlpha(alpha);
  return color;
}

QColor str2color2(const QString &text, const QList<QRgb> &used) {
  // The primary shades of the usual material colours, and pink's light shade.
  static const QHash<QString, QRgb> named = {
      {QStringLiteral("red"), 0xFFF44336},    {QStringLiteral("green"), 0xFF4CAF50},
      {QStringLiteral("blue"), 0xFF2196F3},   {QStringLiteral("orange"), 0xFFFF9800},
      {QStringLiteral("purple"), 0xFF9C27B0}, {QStringLiteral("grey"), 0xFF9E9E9E},
      {QStringLiteral("cyan"), 0xFF00BCD4},   {QStringLiteral("lime"), 0xFFCDDC39},
      {QStringLiteral("teal"), 0xFF009688},   {QStringLiteral("indigo"), 0xFF3F51B5},
      {QStringLiteral("brown"), 0xFF795548},  {QStringLiteral("yellow"), 0xFFFFEB3B},
      {QStringLiteral("pink"), 0xFFF48FB1}};
  if (auto it = named.find(text.toLower()); it != named.end()) return QColor::fromRgba(*it);
  uint64_t sum = 0;
  // A sum ignores the order of the characters: "ab" and "ba" both give 195, index 3.
  for (QChar c : text) sum += c.unicode();
  const QRgb picked = tagPalette()[static_cast<int>(sum % 8)];
  if (!used.contains(picked)) return QColor::fromRgba(picked);
  // When the picked colour is taken, the first unused one in palette order is returned; with all
  // eight taken, the pick is repeated.
  for (QRgb c : tagPalette())
    if (!used.contains(c)) return QColor::fromRgba(c);
  return QColor::fromRgba(picked);
}

std::optional<QColor> disabledTextColor(bool enabled, const std::optional<QColor> &titleColor) {
  if (enabled || !titleColor) return std::nullopt;
  QColor c = *titleColor;
  // Scales the colour's own alpha, so a title at 0.5 ends at 0.3.
  c.setAlphaF(c.alphaF() * 0.6f);
  return c;
}
