// Reading a drawn window back as a person sees it: the colour an area is painted in, how far a
// text stands out from it, and whether Tab's every stop shows that it has the focus.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <string>
#include <gtest/gtest.h>

namespace cvtest {

// The window as it is drawn now, children and overlays included.
inline QImage drawn(QWidget *window) {
  QCoreApplication::processEvents();
  return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Where `w` lies in the picture of `window`.
inline QRect rectIn(QWidget *window, const QWidget *w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// The most frequent colour inside `rect`: what the area is painted in.
inline QColor dominantColor(const QImage &img, const QRect &rect) {
  QHash<QRgb, int> counts;
  const QRect r = rect.intersected(img.rect());
  QRgb best = 0;
  int bestCount = -1;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const int n = ++counts[img.pixel(x, y)];
      if (n > bestCount) {
        bestCount = n;
        best = img.pixel(x, y);
      }
    }
  return QColor(best);
}

// The grey level (0..255) of a colour as the eye weighs it.
inline int greyOf(const QColor &c) { return qGray(c.rgb()); }

// How far the most distinct pixel inside `rect` stands out from the area's own colour, in grey
// levels: for a label, how readable its text is (0 when the text vanishes into the background).
inline int textContrast(const QImage &img, const QRect &rect) {
  const int background = greyOf(dominantColor(img, rect));
  const QRect r = rect.intersected(img.rect());
  int best = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, std::abs(qGray(img.pixel(x, y)) - background));
  return best;
}

// The pixels of a check box's indicator that differ clearly from the box's background: zero when
// the indicator is not drawn at all.
inline int indicatorPixels(QAbstractButton *box) {
  QCoreApplication::processEvents();
  const QImage img = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QStyleOptionButton opt;
  opt.initFrom(box);
  opt.text = box->text();
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
  const int background = greyOf(dominantColor(img, img.rect()));
  int count = 0;
  const QRect r = indicator.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (std::abs(qGray(img.pixel(x, y)) - background) > 40) ++count;
  return count;
}

// How far apart a field draws the start and the end of `text`: its whole width when the field
// shows all of it, less when the field scrolls it (a cut first or last letter).
inline int shownTextWidth(QLineEdit *field, const QString &text) {
  field->setEchoMode(QLineEdit::Normal);
  field->setText(text);
  const auto cursorAt = [field](int pos) {
    field->setCursorPosition(pos);
    field->grab();  // the field scrolls its text as it paints
    return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
  };
  const int start = cursorAt(0);
  return cursorAt(int(text.size())) - start;
}

// How far apart two colours lie (in RGB).
inline double colorDistance(const QColor &a, const QColor &b) {
  return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// The pixels of `rect` drawn in `ink` on `background` (nearer to the ink than 40 % of the way from
// it to the background: the strokes of a text, not their faint edges nor a grey frame), and the
// box around them (empty when there are none).
struct Ink {
  QRect bounds;
  int pixels = 0;
};
inline Ink inkIn(const QImage &img, const QRect &rect, const QColor &ink, const QColor &background) {
  const double near = 0.4 * colorDistance(ink, background);
  Ink out;
  const QRect r = rect.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (colorDistance(QColor(img.pixel(x, y)), ink) < near) {
        out.bounds |= QRect(x, y, 1, 1);
        ++out.pixels;
      }
  return out;
}

// A text drawn whole, alone on a free stretch: what `inkIn` finds of it where nothing cuts it.
inline Ink inkOfWholeText(const QString &text, const QFont &font, const QColor &ink, const QColor &background) {
  const QFontMetrics fm(font);
  QImage img(fm.horizontalAdvance(text) + 2 * fm.height(), 2 * fm.height(), QImage::Format_RGB32);
  img.fill(background);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(font);
  p.setPen(ink);
  p.drawText(QPoint(fm.height(), fm.height() / 2 + fm.ascent()), text);
  p.end();
  return inkIn(img, img.rect(), ink, background);
}

// Whether a small picture is drawn (a fair part of it opaque) and only in `colour`: the
// anti-aliased edges may be lighter, never another hue.
inline ::testing::AssertionResult drawnInOneColour(const QImage &picture, const QColor &colour) {
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = QColor::fromRgba(image.pixel(x, y));
      if (c.alpha() < colour.alpha() * 4 / 5) continue;
      ++opaque;
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) > 40)
        return ::testing::AssertionFailure() << "a pixel in " << c.name().toStdString() << " at " << x << "," << y;
    }
  if (opaque * 12 < image.width() * image.height()) return ::testing::AssertionFailure() << "hardly anything drawn";
  return ::testing::AssertionSuccess();
}

// One stop of the Tab chain: the widget, and whether it looks different with the focus than
// without it (a ring, a frame, a selection: what tells a keyboard user where Tab landed).
struct TabStop {
  QWidget *widget;
  bool showsFocus;
};

// The Tab chain of an active window from `first` (given the focus) until Tab comes back to a stop
// already seen, or `limit` stops.
inline QList<TabStop> tabTour(QWidget *first, int limit = 200) {
  QList<TabStop> stops;
  first->setFocus(Qt::TabFocusReason);
  // As once a Tab key has moved the focus in the window (the keys below do it again).
  first->window()->setAttribute(Qt::WA_KeyboardFocusChange);
  for (QWidget *w = QApplication::focusWidget(); w && stops.size() < limit; w = QApplication::focusWidget()) {
    for (const TabStop &seen : stops)
      if (seen.widget == w) return stops;
    const QImage focused = w->grab().toImage();
    w->clearFocus();
    const QImage unfocused = w->grab().toImage();
    stops.append({w, focused != unfocused});
    w->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w, Qt::Key_Tab);
  }
  return stops;
}

// How well the ring that the keyboard's focus draws on `w` stands out, in RGB (colorDistance): the
// lesser of how far its pixels lie, on average, from what they cover and, where it runs along the
// widget's edge, from what lies around the widget (a light ring on the edge of a filled button
// on a light page only makes the button look smaller). 0 when the focus changes nothing. Leaves
// `w` with the focus.
inline double focusContrast(QWidget *w) {
  QWidget *window = w->window();
  const QRect area(w->mapTo(window, QPoint(-2, -2)), w->size() + QSize(4, 4));
  const auto shot = [&] {
    QCoreApplication::processEvents();
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
  };
  w->setFocus(Qt::TabFocusReason);
  window->setAttribute(Qt::WA_KeyboardFocusChange);
  const QImage focused = shot();
  w->clearFocus();
  const QImage unfocused = shot();
  w->setFocus(Qt::TabFocusReason);
  if (focused.size() != unfocused.size()) return 0;
  const QRect inner(2, 2, w->width(), w->height());
  double covered = 0;
  int changed = 0, onEdge = 0;
  double r = 0, g = 0, b = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x) {
      const QColor now(focused.pixel(x, y)), before(unfocused.pixel(x, y));
      const double d = colorDistance(now, before);
      if (d < 60) continue;
      ++changed;
      covered += d;
      r += now.red();
      g += now.green();
      b += now.blue();
      if (!inner.adjusted(1, 1, -1, -1).contains(x, y)) ++onEdge;
    }
  if (changed == 0) return 0;
  double contrast = covered / changed;
  if (onEdge > 0) {
    // What lies around the widget: the band just outside it.
    QHash<QRgb, int> counts;
    for (int y = 0; y < unfocused.height(); ++y)
      for (int x = 0; x < unfocused.width(); ++x)
        if (!inner.contains(x, y)) ++counts[unfocused.pixel(x, y)];
    QRgb around = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      if (it.value() > most) {
        most = it.value();
        around = it.key();
      }
    const QColor ring(int(r / changed), int(g / changed), int(b / changed));
    contrast = std::min(contrast, colorDistance(ring, QColor(around)));
  }
  return contrast;
}

// The shown widget under `root` that takes Tab and lies highest, then leftmost: where a tour starts.
inline QWidget *firstTabStop(QWidget *root) {
  QWidget *first = nullptr;
  const auto at = [root](QWidget *w) { return w->mapTo(root, QPoint()); };
  for (QWidget *w : root->findChildren<QWidget *>())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        (!first || at(w).y() < at(first).y() || (at(w).y() == at(first).y() && at(w).x() < at(first).x())))
      first = w;
  return first;
}

// A stop's name for messages: its class and object name, and its text when it has one.
inline std::string stopName(const QWidget *w) {
  std::string name = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
  if (auto *button = qobject_cast<const QAbstractButton *>(w)) name += " \"" + button->text().toStdString() + "\"";
  return name;
}

// The tour from the first stop under `root` (firstTabStop), each stop that shows no focus a failure.
inline QList<TabStop> tabTourShowingFocus(QWidget *root) {
  QWidget *first = firstTabStop(root);
  EXPECT_NE(first, nullptr) << "nothing under the root takes Tab";
  if (!first) return {};
  const QList<TabStop> stops = tabTour(first);
  for (const TabStop &stop : stops)
    EXPECT_TRUE(stop.showsFocus) << stopName(stop.widget) << " looks the same with the focus as without";
  return stops;
}

}  // namespace cvtest
