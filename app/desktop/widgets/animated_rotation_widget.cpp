/*
 * Paints an icon button that spins on a click. The click reaches turnOnce, which starts the
 * animation and calls onPressed without waiting for it to end. Animation values land in
 * shownTurns_ and ask for a repaint, where paintEvent turns them into an angle.
 */
#include "animated_rotation_widget.h"

#include <QPainter>

QPixmap tintedPixmap(const QIcon &icon, const QSize &size, const QColor &color, qreal devicePixelRatio) {
  QPixmap pm = icon.pixmap(size, devicePixelRatio);
  if (pm.isNull()) return pm;
  QPainter p(&pm);
  // SourceIn keeps the icon's alpha and replaces its colours, so soft edges survive the tint.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pm.rect(), color);
  return pm;
}

AnimatedRotationWidget::AnimatedRotationWidget(const QIcon &icon, QWidget *parent, double baseTurns)
    : QAbstractButton(parent), icon_(icon), baseTurns_(baseTurns) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  animation_.setDuration(200);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    shownTurns_ = v.toDouble();
    update();
  });
  connect(this, &QAbstractButton::clicked, this, [this] { turnOnce(); });
}

void AnimatedRotationWidget::setColors(const QColor &color, const QColor &hoverColor) {
  color_ = color;
  hoverColor_ = hoverColor;
  update();
}

QColor AnimatedRotationWidget::hoverColor() const {
  return hoverColor_.isValid() ? hoverColor_ : palette().color(QPalette::WindowText);
}

void AnimatedRotationWidget::turnOnce() {
  // A second press during a turn starts from where the icon stands and still ends a full turn on.
  turns_ += 1;
  // Pressed at 0.4 of the first turn, the icon now runs from 0.4 to 2 within the same 200 ms, so
  // it spins faster.
  animation_.stop();
  animation_.setStartValue(shownTurns_);
  animation_.setEndValue(turns_);
  animation_.start();
  if (onPressed) onPressed();
}

void AnimatedRotationWidget::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const int side = qMin(width(), height()) - 4;
  const QPixmap pm = tintedPixmap(icon_, QSize(side, side), hovering_ ? hoverColor() : color_, devicePixelRatioF());
  // The origin moves to the button's centre so the icon turns about its own middle; 0.5 turns
  // gives 180 degrees.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate((baseTurns_ + shownTurns_) * 360.0);
  p.drawPixmap(QPointF(-side / 2.0, -side / 2.0), pm);
}

void AnimatedRotationWidget::enterEvent(QEnterEvent *event) {
  hovering_ = true;
  if (onHover) onHover(true);
  update();
  QAbstractButton::enterEvent(event);
}

void AnimatedRotationWidget::leaveEvent(QEvent *event) {
  hovering_ = false;
  if (onHover) onHover(false);
  update();
  QAbstractButton::leaveEvent(event);
}
