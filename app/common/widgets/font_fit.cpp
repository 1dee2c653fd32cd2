#include "common/widgets/font_fit.h"

#include <QFontMetrics>

#include <algorithm>

int largestFittingFontSize(QFont font, const QString &text, int room, int largest, int smallest, FontSizeUnit unit) {
  if (largest <= smallest) return largest;
  const auto width = [&](int size) {
    if (unit == FontSizeUnit::Pixels)
      font.setPixelSize(size);
    else
      font.setPointSize(size);
    return QFontMetrics(font).horizontalAdvance(text);
  };
  const auto fits = [&](int size) { return width(size) <= room; };
  const int widest = width(largest);
  if (widest <= room) return largest;
  if (room <= 0) return smallest;
  // Hinting rounds each glyph's advance, so the width is only nearly proportional to the size:
  // from the guess, up while the next size still fits, or down until one does. The proportional
  // size rounded up: the answer is mostly it or the size below, and either is then settled by two
  // sizes measured (rounded down, an answer one above the guess took three).
  int size = std::clamp(int((qint64(largest) * room + widest - 1) / widest), smallest, largest - 1);
  if (fits(size)) {
    while (size + 1 < largest && fits(size + 1)) ++size;
    return size;
  }
  while (size > smallest) {
    --size;
    if (fits(size)) return size;
  }
  return smallest;
}
