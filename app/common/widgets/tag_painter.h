// The row of small overlapping dots in a peer's tag colours, drawn on peer cards and suggestions.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QStringList>

class QPainter;

class TagPainter {
 public:
  // The colours in tag order (the first tag's dot ends up leftmost and whole).
  TagPainter(const QList<QColor> &colors, double radius);

  // Paints to the left of and below `anchor`: dots of diameter 2r whose centres lie r + 1 apart,
  // each but the leftmost with a crescent cut where its left neighbour sits.
  void paint(QPainter &painter, QPointF anchor) const;

  // The first `n` tags of a peer: the dots and tooltips never show more.
  static QStringList frontN(const QStringList &tags, int n = kMaxDots);
  static constexpr int kMaxDots = 25;

 private:
  QList<QColor> reversed_;
  double radius_;
};
