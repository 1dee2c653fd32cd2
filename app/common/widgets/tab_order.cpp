/*
 * Collects the widgets that accept Tab by walking the tree in layout order, then links neighbours
 * into a chain. Two functions call each other: one takes a widget, the other the items of its
 * layout. The chain reflects the tree at the time of the call, so it has to be rebuilt after rows
 * are added or moved.
 */
#include "common/widgets/tab_order.h"

#include <QLayout>
#include <QList>
#include <QSet>
#include <QWidget>

namespace cv {
namespace {

void collectTabStops(QWidget *widget, QList<QWidget *> &stops);

void collectTabStopsOfLayout(QLayout *layout, QList<QWidget *> &stops, QSet<QWidget *> &placed) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem *item = layout->itemAt(i);
    if (QWidget *w = item->widget()) {
      // Recorded even if the widget yields no stop, so that the pass over the children does not
      // visit it a second time. Nested layouts share the set because their widgets have the same
      // parent.
      placed.insert(w);
      collectTabStops(w, stops);
    } else if (QLayout *inner = item->layout()) {
      collectTabStopsOfLayout(inner, stops, placed);
    }
  }
}

void collectTabStops(QWidget *widget, QList<QWidget *> &stops) {
  // The test is on the Tab bit, so a strong focus policy counts and a click-only one does not.
  // Hidden and disabled widgets are collected too.
  if (widget->focusPolicy() & Qt::TabFocus) {
    stops << widget;
    return;
  }
  QSet<QWidget *> placed;
  if (QLayout *layout = widget->layout()) collectTabStopsOfLayout(layout, stops, placed);
  for (QObject *child : widget->children())
    if (child->isWidgetType() && !placed.contains(static_cast<QWidget *>(child)) && !static_cast<QWidget *>(child)->isWindow())
      collectTabStops(static_cast<QWidget *>(child), stops);
}

}  // namespace

void followLayoutWithTabOrder(QWidget *root) {
  if (!root) return;
  QList<QWidget *> stops;
  collectTabStops(root, stops);
  // Stops A, B, C give the calls (A, B) and (B, C), in that order, as each call places its second
  // widget right after the first. Fewer than two stops change nothing.
  for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace cv
