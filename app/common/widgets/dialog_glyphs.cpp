#include "common/widgets/dialog_glyphs.h"

#include <QPainterPath>

#include "common/glyph_canvas.h"

// Each is drawn on a 24-unit grid scaled to the size asked for.

QIcon keyGlyph(const QColor &color, int size) {
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  p.scale(size / 24.0, size / 24.0);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  QPainterPath key;
  key.setFillRule(Qt::OddEvenFill);
  key.addEllipse(QPointF(7, 12), 5, 5);  // the bow, with its hole
  key.addEllipse(QPointF(7, 12), 2, 2);
  p.drawPath(key);
  QPainterPath blade;  // the shaft with two teeth
  blade.moveTo(11.5, 10.5);
  blade.lineTo(22, 10.5);
  blade.lineTo(22, 15.5);
  blade.lineTo(20, 15.5);
  blade.lineTo(20, 13.5);
  blade.lineTo(18, 13.5);
  blade.lineTo(18, 16);
  blade.lineTo(16, 16);
  blade.lineTo(16, 13.5);
  blade.lineTo(11.5, 13.5);
  blade.closeSubpath();
  p.drawPath(blade);
  return QIcon(canvas.take());
}

QIcon addressBookGlyph(const QColor &color, int size) {
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  p.scale(size / 24.0, size / 24.0);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  QPainterPath book;
  book.setFillRule(Qt::OddEvenFill);
  book.addRoundedRect(QRectF(5, 2, 15, 20), 2, 2);
  book.addEllipse(QPointF(12.5, 9.5), 2.6, 2.6);  // the person: head and shoulders, cut out
  QPainterPath shoulders;
  shoulders.moveTo(7.5, 17.5);
  shoulders.cubicTo(7.5, 13.2, 17.5, 13.2, 17.5, 17.5);
  shoulders.closeSubpath();
  book.addPath(shoulders);
  p.drawPath(book);
  // The binding's tabs on the left edge.
  for (double y : {6.0, 11.0, 16.0}) p.drawRoundedRect(QRectF(3, y, 3, 2), 0.8, 0.8);
  return QIcon(canvas.take());
}

QIcon searchGlyph(const QColor &color, int size) {
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(10, 10), 6, 6);
  p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
  return QIcon(canvas.take());
}

QIcon deleteGlyph(const QColor &color, int size) {
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  p.scale(size / 24.0, size / 24.0);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRect(QRectF(5, 3.5, 14, 2));   // the lid
  p.drawRect(QRectF(9.5, 1.5, 5, 2));  // its handle
  QPainterPath body;  // the bin, narrowing downwards, with a gap between it and the lid
  body.moveTo(6, 8);
  body.lineTo(18, 8);
  body.lineTo(17, 21);
  body.lineTo(7, 21);
  body.closeSubpath();
  p.drawPath(body);
  return QIcon(canvas.take());
}
