/*
 * Rotates an arrow by animation inside a tool button and counts turns so that none is cut short.
 * Presses and the switch to spinning both go through addTurn, which starts the animation or queues
 * one more turn. The finished signal leads to turnEnded, which picks a queued turn, another turn
 * for spinning, or rest. Each animation step stores the angle and asks for a repaint, and
 * paintEvent reads it.
 */
#include "common/widgets/refresh_widget.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVariantAnimation>

RefreshWidget::RefreshWidget(std::function<void()> onPressed, QWidget *parent)
    : QToolButton(parent), onPressed_(std::move(onPressed)), turn_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("cvRefreshWidget"));
  setAutoRaise(true);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(kTurnMs);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    angle_ = value.toReal();
    update();
  });
  connect(turn_, &QVariantAnimation::finished, this, [this] { turnEnded(); });
  // A press adds its turn first, then runs the action (which may set `spinning` at once).
  connect(this, &QToolButton::clicked, this, [this] {
    addTurn();
    if (onPressed_) onPressed_();
  });
}

void RefreshWidget::setSpinning(bool spinning) {
  if (spinning == spinning_) return;
  spinning_ = spinning;
  if (spinning_) addTurn();
}

void RefreshWidget::setArrow(const QIcon &icon) {
  arrow_ = icon;
  update();
}

bool RefreshWidget::turning() const { return turn_->state() == QAbstractAnimation::Running; }

// A running turn is never restarted: three quick presses at rest give one running turn and
// pending_ = 2.
void RefreshWidget::addTurn() {
  if (turning())
    ++pending_;
  else
    startTurn();
}

void RefreshWidget::startTurn() {
  angle_ = 0;
  turn_->start();
}

void RefreshWidget::turnEnded() {
  ++made_;
  angle_ = 0;
  // Queued turns are used up first; spinning starts turns of its own only once the queue is empty.
  if (pending_ > 0) {
    --pending_;
    startTurn();
  } else if (spinning_) {
    startTurn();
  } else {
    update();
  }
}

void RefreshWidget::paintEvent(QPaintEvent *) {
  // The button's face (the hover background) from the style, the arrow turned about its centre.
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // The style would paint an icon or text unturned, so both are removed and only the button's face
  // is left.
  option.icon = QIcon();
  option.text.clear();
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
  if (arrow_.isNull()) return;
  const QSize size = iconSize();
  const QPixmap pixmap = arrow_.pixmap(size, devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.translate(QRectF(rect()).center());
  painter.rotate(angle_);
  // The origin now lies at the button's centre, so the half-size offset puts the pixmap's middle
  // on the rotation point.
  painter.drawPixmap(QPointF(-size.width() / 2.0, -size.height() / 2.0), pixmap);
}
