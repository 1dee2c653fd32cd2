/*
 * Paints a hidden child widget as a picture turned by the current angle. A left release inside the
 * widget raises the target by one turn and restarts the animation, whose steps set the angle and
 * ask for a repaint. The press action runs after that.
 */
#include "common/widgets/animated_rotation_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

AnimatedRotationWidget::AnimatedRotationWidget(QWidget *child, std::function<void()> onPressed,
                                               std::function<void(bool)> onHover, QWidget *parent)
    : QWidget(parent), child_(child), onPressed_(std::move(onPressed)), onHover_(std::move(onHover)) {
  child_->setParent(this);
  child_->hide();
  setCursor(Qt::PointingHandCursor);
  // The size is taken from the child once, so the child must exist and have its final size hint
  // here.
  setFixedSize(sizeHint());
  animation_.setDuration(kDurationMs);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
    angle_ = v.toDouble();
    update();
  });
}

QSize AnimatedRotationWidget::sizeHint() const { return child_->sizeHint().expandedTo(QSize(16, 16)); }

void AnimatedRotationWidget::paintEvent(QPaintEvent *) {
  const QPixmap picture = child_->grab();
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  // The pixmap counts device pixels, the painter logical ones: 32 pixels at ratio 2 are 16 wide,
  // so drawing starts at -8 and the turn stays centred.
  p.drawPixmap(QPointF(-picture.width() / 2.0 / picture.devicePixelRatio(),
                       -picture.height() / 2.0 / picture.devicePixelRatio()),
               picture);
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // A press during a turn adds a turn from where the picture stands now.
  turns_ += 1;
  animation_.stop();
  animation_.setStartValue(angle_);
  // A second press at 90 degrees runs from 90 to 720 within the same duration, so it turns faster
  // and still ends upright.
  animation_.setEndValue(turns_ * 360.0);
  animation_.start();
  // The action may close the window around us; it runs last.
  if (onPressed_) onPressed_();
}

void AnimatedRotationWidget::enterEvent(QEnterEvent *) {
  if (onHover_) onHover_(true);
}

void AnimatedRotationWidget::leaveEvent(QEvent *) {
  if (onHover_) onHover_(false);
}
