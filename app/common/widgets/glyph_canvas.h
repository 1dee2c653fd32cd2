// A transparent square canvas for the small line icons drawn in code: `size` logical pixels at
// twice the density, painted antialiased.
#pragma once

#include <QPainter>
#include <QPixmap>

class GlyphCanvas {
 public:
  explicit GlyphCanvas(int size, qreal dpr = 2) : pixmap_(int(size * dpr), int(size * dpr)) {
    pixmap_.setDevicePixelRatio(dpr);
    pixmap_.fill(Qt::transparent);
    painter_.begin(&pixmap_);
    painter_.setRenderHint(QPainter::Antialiasing);
  }
  QPainter &painter() { return painter_; }
  // Ends the painting and hands the picture over.
  QPixmap take() {
    painter_.end();
    return std::move(pixmap_);
  }

 private:
  QPixmap pixmap_;
  QPainter painter_;
};
