/*
 * Emits clicked() when the left button is released inside the label, so dragging off it before
 * letting go cancels the click.
 */
#include "status_link_label.h"

#include <QMouseEvent>

StatusLinkLabel::StatusLinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

void StatusLinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}
