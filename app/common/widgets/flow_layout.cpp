/*
 * Lays out items in rows from left to right, starting a new row when the next one doesn't fit. A
 * single walk, arrange, both places items and works out the height they need, so the two can't
 * disagree. The layout owns its items until takeAt hands them over.
 */
#include "flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), gap_(spacing) { setContentsMargins(0, 0, 0, 0); }

FlowLayout::~FlowLayout() {
  while (QLayoutItem *item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { items_.append(item); }

QLayoutItem *FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

// Wide enough for the largest single item, since rows can wrap down to one item each.
QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem *item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x(), y = area.y(), rowHeight = 0;
  for (QLayoutItem *item : items_) {
    if (item->widget() && item->widget()->isHidden()) continue;
    // An item wider than the whole row gets the row's width (a chip elides its text) instead of
    // running out past the layout's edge.
    const QSize hint = item->sizeHint().boundedTo(QSize(qMax(area.width(), 0), QWIDGETSIZE_MAX));
    // right() is the last pixel inside, hence the + 1. In a 100 px row with gap 4, items of 60 and
    // 50 need 64 + 50 = 114, so the second wraps.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + gap_;
      rowHeight = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + gap_;
    rowHeight = qMax(rowHeight, hint.height());
  }
  const QMargins m = contentsMargins();
  return y + rowHeight - rect.y() + m.bottom();
}
