/*
 * Three hand-drawn or hand-tracked controls. The button settles its width and text margin from the
 * label's metrics when it is built, then picks the type size again at each paint, and its pressed
 * and hovered values drive the colours through repaints. The divider and the app bar turn pointer
 * positions into movements: a press stores the global position, and a move with a button held
 * reports the distance from the stored position to a callback and then stores the new one.
 */
#include "common/widgets/small_widgets.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "common/widgets/font_fit.h"

// ---- FixedWidthButton ----

FixedWidthButton::FixedWidthButton(const QString &text, std::function<void()> onTap, QWidget *parent)
    : QPushButton(text, parent) {
  setObjectName(QStringLiteral("cvFixedWidthButton"));
  setCursor(Qt::PointingHandCursor);
  QFont f = font();
  f.setPointSize(20);
  setFont(f);
  // A label that does not fit even at the smallest type first takes some of the room beside it,
  // then widens the box just enough: a long label (or a wide font) is never cut, and the box stays
  // as narrow as it can, since the home page's cards have little room around it.
  QFont smallest = f;
  smallest.setPointSize(kSmallestPoints);
  // The extra 2 is the border, one pixel on either side, which fittedPointSize takes off again.
  // With needed at 100 the margin is capped at 12 and the box stays 150; at 140 the margin drops
  // to 5 and the box still fits; at 160 the margin stops at 4 and the box grows to 168.
  const int needed = QFontMetrics(smallest).horizontalAdvance(text) + 2;
  textMargin_ = std::clamp((kWidth - needed) / 2, kSmallestTextMargin, kTextMargin);
  setFixedWidth(std::max(kWidth, needed + 2 * textMargin_));
  // The height comes from the 20-point font even when the label is drawn smaller, so buttons with
  // long and short labels line up. The two 8s match the vertical inset of the text in paintEvent.
  setFixedHeight(QFontMetrics(f).height() + 2 * 8 + 2);
  connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  pressed.bind(this, [this](const bool &) { update(); });
  hovered.bind(this, [this](const bool &) { update(); });
}

QColor FixedWidthButton::backgroundColor() const {
  return pressed() ? QColor::fromRgba(0xFF4A7ABD) : QColor(Qt::transparent);
}

QColor FixedWidthButton::borderColor() const {
  // Pressed wins over hovered, and the border takes the fill's colour so that the two read as one
  // shape.
  if (pressed()) return QColor::fromRgba(0xFF4A7ABD);
  return hovered() ? QColor::fromRgba(0xFF999999) : QColor(Qt::white);
}

int FixedWidthButton::fittedPointSize() const {
  // At the usual width and margin this leaves 150 - 24 - 2 = 124 pixels for the text.
  const int room = width() - 2 * textMargin_ - 2;
  return largestFittingFontSize(font(), text(), room, 20, kSmallestPoints, FontSizeUnit::Points);
}

void FixedWidthButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1-wide pen on whole pixels, which keeps the outline sharp and
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 10, 10);
  p.fillPath(path, backgroundColor());
  p.setPen(QPen(borderColor(), 1));
  p.drawPath(path);
  QFont f = font();
  f.setPointSize(fittedPointSize());
  p.setFont(f);
  p.setPen(Qt::white);
  const QRect textBox = rect().adjusted(textMargin_, 8, -textMargin_, -8);
  p.drawText(textBox, Qt::AlignCenter | Qt::TextSingleLine,
             QFontMetrics(f).elidedText(text(), Qt::ElideRight, textBox.width()));
}

void FixedWidthButton::mousePressEvent(QMouseEvent *e) {
  pressed.set(true);
  QPushButton::mousePressEvent(e);
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent *e) {
  // Cleared before the base class runs, because that call can emit clicked and so run onTap, which
  // should not find the button still looking pressed.
  pressed.set(false);
  QPushButton::mouseReleaseEvent(e);
}

void FixedWidthButton::enterEvent(QEnterEvent *e) {
  hovered.set(true);
  QPushButton::enterEvent(e);
}

void FixedWidthButton::leaveEvent(QEvent *e) {
  hovered.set(false);
  QPushButton::leaveEvent(e);
}

bool FixedWidthButton::event(QEvent *e) {
  // A press that is cancelled (the window loses the pointer) clears the pressed look too.
  if (e->type() == QEvent::UngrabMouse || e->type() == QEvent::Hide) pressed.set(false);
  return QPushButton::event(e);
}

// ---- DraggableDivider ----

DraggableDivider::DraggableDivider(std::function<void(double)> onDrag, int thickness, QColor color, QMargins padding,
                                   QWidget *parent)
    : QWidget(parent), onDrag_(std::move(onDrag)), thickness_(thickness), color_(color), padding_(padding) {
  setObjectName(QStringLiteral("cvDraggableDivider"));
  setCursor(Qt::SizeHorCursor);
  // Padding widens the area that can be grabbed, not the line: thickness 1 with 3 on both sides
  // gives a widget 7 wide.
  setFixedWidth(thickness + padding.left() + padding.right());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void DraggableDivider::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRect line = rect().marginsRemoved(padding_);
  p.fillRect(QRect(line.left(), line.top(), thickness_, line.height()), color_);
}

// Global coordinates are used because the divider itself usually moves with the drag, which would
// shift local ones. The base class is not called, as it would ignore the event and pass it on to
// the parent.
void DraggableDivider::mousePressEvent(QMouseEvent *e) { lastX_ = e->globalPosition().x(); }

void DraggableDivider::mouseMoveEvent(QMouseEvent *e) {
  if (e->buttons() == Qt::NoButton) return;
  const double x = e->globalPosition().x();
  const double dx = x - lastX_;
  // Stored before the callback runs, so reports are steps and not totals: a press at 100 followed
  // by moves to 104 and 103 reports 4 and then -1.
  lastX_ = x;
  if (onDrag_) onDrag_(dx);
}

// ---- CustomAppBar ----

CustomAppBar::CustomAppBar(std::function<void(QPointF)> onPanUpdate, QWidget *content, QWidget *parent)
    : QWidget(parent), onPanUpdate_(std::move(onPanUpdate)) {
  setObjectName(QStringLiteral("cvCustomAppBar"));
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto *lay = new QHBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  // The layout makes the bar the parent of content, so content is deleted with it. Null leaves an
  // empty bar that still drags.
  if (content) lay->addWidget(content);
}

void CustomAppBar::mousePressEvent(QMouseEvent *e) { last_ = e->globalPosition(); }

void CustomAppBar::mouseMoveEvent(QMouseEvent *e) {
  if (e->buttons() == Qt::NoButton) return;
  const QPointF now = e->globalPosition();
  const QPointF delta = now - last_;
  // As in the divider, the position moves on before the callback, which receives the step since
  // the last event.
  last_ = now;
  if (onPanUpdate_) onPanUpdate_(delta);
}
