#include "common/widgets/tag_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

TagPainter::TagPainter(const QList<QColor> &colors, double radius) : reversed_(colors), radius_(radius) {
  std::reverse(reversed_.begin(), reversed_.end());
}

QStringList TagPainter::frontN(const QStringList &tags, int n) { return tags.size() <= n ? tags : tags.first(n); }

void TagPainter::paint(QPainter &painter, QPointF anchor) const {
  const double r = radius_;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.translate(anchor);
  double x = 0;
  for (qsizetype i = 0; i < reversed_.size(); ++i) {
    x -= r + 1;
    painter.setBrush(reversed_[i]);
    const QRectF own(x - r, 0, 2 * r, 2 * r);
    if (i == reversed_.size() - 1) {
      painter.drawEllipse(own);
      continue;
    }
    // Angles count clockwise on the screen; Qt's count the other way, hence the signs. The major
    // arc of this dot and the lens of its left neighbour's circle, filled even-odd, leave the dot
    // less that circle.
    const QRectF left(x - 2 * r, 0, 2 * r, 2 * r);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.arcMoveTo(own, -240);
    path.arcTo(own, -240, -240);
    path.closeSubpath();
    path.arcMoveTo(left, -300);
    path.arcTo(left, -300, -120);
    path.closeSubpath();
    painter.drawPath(path);
  }
  painter.restore();
}
