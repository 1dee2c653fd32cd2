// A transparent square canvas for the small line icons drawn in code: `size` logical pixels at
// twice the density, painted antialiased.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPixmap>

class GlyphCanvas {
 public:
  explicit GlyphCanvas(int size, qreal dpr = 2) : pixmap_(qRound(size * dpr), qRound(size * dpr)) {
    pixmap_.setDevicePixelRatio(dpr);
    pixmap_.fill(Qt::transparent);
    painter_.begin(&pixmap_);
    painter_.setRenderHint(QPainter::Antialiasing);
  }
  QPainter &painter() { return painter_; }
  // Ends the painting and hands the picture over.
  QPixmap take() {
    painter_.end();
    QPixmap painted = std::move(pixmap_);
    return withoutPainter(painted);
  }

  // A copy of a painted picture's pixels alone. The picture keeps the engine that painted it (a few
  // KiB of rasterizer buffers) for as long as it lives, and icons live as long as the program.
  static QPixmap withoutPainter(const QPixmap &painted) {
    QPixmap pixels = QPixmap::fromImage(painted.toImage().copy());
    pixels.setDevicePixelRatio(painted.devicePixelRatio());
    return pixels;
  }

 private:
  QPixmap pixmap_;
  QPainter painter_;
};
