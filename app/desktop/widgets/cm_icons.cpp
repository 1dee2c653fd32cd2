/*
 * Draws icons as strokes, so one set of coordinates serves different sizes and colours. cmIcon
 * prepares a transparent pixmap and hands it to paintCmIcon, which fits the 24-unit box into the
 * target and lets drawCmIcon24 draw the shape. The painter's state is saved and restored around
 * this, so a caller keeps its own pen, brush and transform.
 */
#include "cm_icons.h"

#include <QPainterPath>
#include <QPixmap>

namespace {

// Each picture is drawn in a 24 × 24 box and scaled to the target.
void drawCmIcon24(QPainter &p, CmIcon icon, const QColor &color) {
  QPen pen(color, 2);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  // Without this, a brush left on the caller's painter would fill the closed shapes.
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case CmIcon::keyboard:
      p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
      // Four dots at x = 6, 10, 14 and 18; the round cap makes each point a dot as wide as the
      // pen.
      for (int x = 6; x <= 18; x += 4) p.drawPoint(QPointF(x, 10));
      p.drawLine(QPointF(7, 14), QPointF(17, 14));
      break;
    case CmIcon::clipboard:
      p.drawRoundedRect(QRectF(5, 4, 14, 18), 2, 2);
      p.drawRect(QRectF(9, 2, 6, 4));
      break;
    case CmIcon::speaker: {
      QPainterPath s;
      s.moveTo(3, 9);
      s.lineTo(7, 9);
      s.lineTo(12, 4);
      s.lineTo(12, 20);
      s.lineTo(7, 15);
      s.lineTo(3, 15);
      s.closeSubpath();
      p.drawPath(s);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
      // this runs from -60 to +60 degrees and bulges to the right.
      p.drawArc(QRectF(10, 7, 8, 10), -60 * 16, 120 * 16);
      p.drawArc(QRectF(10, 4, 12, 16), -60 * 16, 120 * 16);
      break;
    }
    case CmIcon::fileUpload:
    case CmIcon::fileMove:
      p.drawPolyline(QPolygonF({{14, 2}, {5, 2}, {5, 22}, {19, 22}, {19, 7}, {14, 2}}));
      if (icon == CmIcon::fileUpload) {
        p.drawLine(QPointF(12, 18), QPointF(12, 10));
        p.drawPolyline(QPolygonF({{9, 13}, {12, 10}, {15, 13}}));
      } else {
        p.drawLine(QPointF(8, 14), QPointF(16, 14));
        p.drawPolyline(QPolygonF({{13, 11}, {16, 14}, {13, 17}}));
      }
      break;
    case CmIcon::restart:
      // Sweeps from 60 to 360 degrees, which leaves a gap at the upper right where the arrow head
      // sits.
      p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 300 * 16);
      p.drawPolyline(QPolygonF({{16, 2}, {16, 6}, {20, 6}}));
      break;
    case CmIcon::videoCamera:
      p.drawRoundedRect(QRectF(2, 7, 13, 10), 2, 2);
      p.drawPolygon(QPolygonF({{15, 11}, {22, 7}, {22, 17}, {15, 13}}));
      break;
    case CmIcon::block:
      p.drawEllipse(QRectF(3, 3, 18, 18));
      p.drawLine(QPointF(6, 6), QPointF(18, 18));
      break;
    case CmIcon::eyeOff: {
      QPainterPath eye;
      eye.moveTo(2, 12);
      eye.quadTo(12, 2, 22, 12);
      eye.quadTo(12, 22, 2, 12);
      p.drawPath(eye);
      p.drawEllipse(QRectF(9, 9, 6, 6));
      p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    }
    case CmIcon::chat: {
      QPainterPath b;
      b.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
      p.drawPath(b);
      p.drawPolyline(QPolygonF({{7, 17}, {7, 21}, {11, 17}}));
      break;
    }
    case CmIcon::fileTransfer:
    case CmIcon::transfer:
      p.drawLine(QPointF(4, 8), QPointF(20, 8));
      p.drawPolyline(QPolygonF({{16, 4}, {20, 8}, {16, 12}}));
      p.drawLine(QPointF(20, 16), QPointF(4, 16));
      p.drawPolyline(QPolygonF({{8, 12}, {4, 16}, {8, 20}}));
      break;
    case CmIcon::arrow:
      p.drawLine(QPointF(3, 12), QPointF(21, 12));
      p.drawPolyline(QPolygonF({{15, 6}, {21, 12}, {15, 18}}));
      break;
    case CmIcon::remove:
      p.drawLine(QPointF(4, 6), QPointF(20, 6));
      p.drawRect(QRectF(6, 6, 12, 15));
      p.drawLine(QPointF(10, 3), QPointF(14, 3));
      break;
    case CmIcon::newFolder:
      p.drawPolyline(QPolygonF({{2, 19}, {2, 5}, {9, 5}, {11, 7}, {22, 7}, {22, 19}, {2, 19}}));
      p.drawLine(QPointF(12, 10), QPointF(12, 16));
      p.drawLine(QPointF(9, 13), QPointF(15, 13));
      break;
    case CmIcon::call:
    case CmIcon::callEnd:
    case CmIcon::phoneOff: {
      QPainterPath h;
      h.moveTo(5, 3);
      h.lineTo(9, 3);
      h.lineTo(10, 8);
      h.lineTo(8, 10);
      h.quadTo(10, 14, 14, 16);
      h.lineTo(16, 14);
      h.lineTo(21, 15);
      h.lineTo(21, 19);
      h.quadTo(10, 21, 5, 3);
      if (icon == CmIcon::callEnd) {
        p.save();
        // Rotates about the box's centre (12, 12); a bare rotate would swing the shape around the
        // corner at (0, 0).
        p.translate(12, 12);
        p.rotate(135);
        p.translate(-12, -12);
        p.drawPath(h);
        p.restore();
      } else {
        p.drawPath(h);
      }
      if (icon == CmIcon::phoneOff) p.drawLine(QPointF(3, 3), QPointF(21, 21));
      break;
    }
    case CmIcon::reply:
      p.drawPolyline(QPolygonF({{9, 5}, {3, 11}, {9, 17}}));
      // A negative span runs clockwise: from (12, 11), where the straight line below ends, down to
      // (21, 19).
      p.drawArc(QRectF(3, 11, 18, 16), 90 * 16, -90 * 16);
      p.drawLine(QPointF(3, 11), QPointF(12, 11));
      break;
    case CmIcon::shield: {
      QPainterPath s;
      s.moveTo(12, 2);
      s.lineTo(20, 5);
      s.lineTo(20, 11);
      s.quadTo(20, 18, 12, 22);
      s.quadTo(4, 18, 4, 11);
      s.lineTo(4, 5);
      s.closeSubpath();
      p.drawPath(s);
      break;
    }
    case CmIcon::unlink:
      p.drawRoundedRect(QRectF(2, 8, 9, 8), 4, 4);
      p.drawRoundedRect(QRectF(13, 8, 9, 8), 4, 4);
      p.drawLine(QPointF(11, 4), QPointF(13, 20));
      break;
  }
}

}  // namespace

void paintCmIcon(QPainter &p, CmIcon icon, const QRectF &box, const QColor &color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shorter side sets the scale and the drawing is centred: a 48 × 24 box gives scale 1 and a
  // shift of 12 to the right. The pen scales too, so it is 4 wide at 48 × 48.
  const double s = std::min(box.width(), box.height()) / 24.0;
  p.translate(box.center().x() - 12 * s, box.center().y() - 12 * s);
  p.scale(s, s);
  drawCmIcon24(p, icon, color);
  p.restore();
}

QIcon cmIcon(CmIcon icon, const QColor &color, int size) {
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintCmIcon(p, icon, QRectF(0, 0, size * 2, size * 2), color);
  p.end();
  // Set only after painting, because a painter opened on a pixmap with ratio 2 would already scale
  // its coordinates and the box would be twice too large. Size 16 gives 32 × 32 pixels shown as 16
  // × 16.
  pm.setDevicePixelRatio(2);
  return QIcon(pm);
}
