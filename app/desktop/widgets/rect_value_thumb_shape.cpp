/*
 * Draws a rounded box that carries a number with its unit, and runs a horizontal slider that uses
 * this box as its thumb. The slider turns its integer value into a position from 0 to 1; that
 * position places the thumb, splits the track and is turned back into a number by the shape for
 * the label. Mouse input takes the opposite path, from an x coordinate to a value, and the
 * resulting value change triggers the repaint. Both directions must agree on the thumb's width and
 * travel, or the thumb drifts from the pointer.
 */
#include "desktop/widgets/rect_value_thumb_shape.h"

#include <QMouseEvent>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "common/my_theme.h"

RectValueThumbShape::RectValueThumbShape(double min, double max, QString unit,
                                         std::function<QString(double position)> formatter)
    : min(min), max(max), unit(std::move(unit)), formatter(std::move(formatter)) {}

QString RectValueThumbShape::label(double position) const {
  const double p = std::clamp(position, 0.0, 1.0);
  // Without a formatter, a range of 20 to 150 at position 0.5 gives 20 + 0.5 * 130 = 85, and with
  // the unit "px" the thumb reads "85px".
  const QString number =
      formatter ? formatter(p) : QString::number(static_cast<long long>(std::llround(min + p * (max - min))));
  return number + unit;
}

void RectValueThumbShape::paint(QPainter &painter, QPointF center, double position, const QColor &fill) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box(center.x() - width / 2, center.y() - height / 2, width, height);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  painter.fillPath(path, fill);
  QFont font = painter.font();
  font.setPixelSize(12);  // logical pixels, so that "150px" fits the box on any screen
  font.setWeight(QFont::DemiBold);
  painter.setFont(font);
  painter.setPen(Qt::white);
  // At most 48 wide: a longer label is elided rather than spilling out of the box.
  const QRectF textBox(center.x() - 24, box.top(), 48, height);
  const QString text = QFontMetrics(font).elidedText(label(position), Qt::ElideRight, 48);
  painter.drawText(textBox, Qt::AlignCenter, text);
  painter.restore();
}

QColor RectValueThumbShape::fillColor(std::optional<QColor> thumb, std::optional<QColor> disabledThumb,
                                      double enabledness) {
  if (!thumb && !disabledThumb) return kFallbackBlue;
  const QColor on = thumb.value_or(*disabledThumb);
  const QColor off = disabledThumb.value_or(*thumb);
  const double t = std::clamp(enabledness, 0.0, 1.0);
  // Each channel is mixed on its own, alpha included: from 100 (off) to 200 (on) at t = 0.25 gives
  // 125.
  const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  return QColor(mix(off.red(), on.red()), mix(off.green(), on.green()), mix(off.blue(), on.blue()),
                mix(off.alpha(), on.alpha()));
}

// ---------------------------------------------------------------------------------------------

RectValueSlider::RectValueSlider(int min, int max, QString unit, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), shape_(min, max, std::move(unit)) {
  // The shape holds its own copy of min and max for the label, so a later change of the slider's
  // range has to be made in shape() as well.
  setRange(min, max);
  setSingleStep(1);
  setPageStep(1);
  setTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QSlider::valueChanged, this, [this] {
    updateAccessibleText();
    update();
  });
  // The range was set before the connection existed, so the first text has to be written here.
  updateAccessibleText();
}

double RectValueSlider::position() const {
  // An empty range would divide by zero below; the thumb then rests at the left end.
  if (maximum() <= minimum()) return 0;
  return static_cast<double>(value() - minimum()) / (maximum() - minimum());
}

void RectValueSlider::setPrimaryColor(std::optional<QColor> color) {
  primary_ = color;
  update();
}

QColor RectValueSlider::primaryColor() const { return primary_.value_or(palette().color(QPalette::Highlight)); }

QRectF RectValueSlider::thumbRect() const {
  const double w = shape_.width, h = shape_.height;
  // The thumb's left edge moves over the width less the thumb: at 252 wide with a 52 wide thumb,
  // position 0.5 puts it at 100 and its centre at 126.
  const double travel = std::max(0.0, width() - w);
  return QRectF(travel * position(), (height() - h) / 2, w, h);
}

QSize RectValueSlider::sizeHint() const { return {200, static_cast<int>(shape_.height) + 8}; }
QSize RectValueSlider::minimumSizeHint() const {
  return {static_cast<int>(shape_.width) * 2, static_cast<int>(shape_.height) + 4};
}

void RectValueSlider::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor primary = primaryColor();
  const QRectF thumb = thumbRect();
  const double cy = height() / 2.0;
  // The track starts and ends half a thumb in from the edges, where the thumb's centre lies at the
  // minimum and maximum.
  const double left = shape_.width / 2, right = width() - shape_.width / 2;
  QColor inactive = primary;
  // A tenth of the primary colour reads on a light surface but all but vanishes on a dark one.
  inactive.setAlphaF(primary.alphaF() * (MyTheme::isDark(this) ? 0.35 : 0.1));
  p.setPen(Qt::NoPen);
  p.setBrush(isEnabled() ? primary : palette().color(QPalette::Disabled, QPalette::Highlight));
  p.drawRoundedRect(QRectF(left, cy - 2, std::max(0.0, thumb.center().x() - left), 4), 2, 2);
  p.setBrush(inactive);
  p.drawRoundedRect(QRectF(thumb.center().x(), cy - 2, std::max(0.0, right - thumb.center().x()), 4), 2, 2);
  const QColor fill = RectValueThumbShape::fillColor(primary, palette().color(QPalette::Disabled, QPalette::Highlight),
                                                     isEnabled() ? 1.0 : 0.0);
  // Painted last, so that the thumb covers the joint between the two track parts.
  shape_.paint(p, thumb.center(), position(), fill);
}

int RectValueSlider::valueAt(double x) const {
  // Inverse of thumbRect, with at least 1 as the divisor for a widget no wider than its thumb. At
  // 252 wide, x = 126 gives (126 - 26) / 200 = 0.5, which is 50 in a range of 0 to 100.
  const double travel = std::max(1.0, width() - shape_.width);
  const double p = std::clamp((x - shape_.width / 2) / travel, 0.0, 1.0);
  return minimum() + static_cast<int>(std::lround(p * (maximum() - minimum())));
}

void RectValueSlider::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return QSlider::mousePressEvent(event);
  dragging_ = true;
  setSliderDown(true);
  // The thumb's centre jumps to the pointer at once; the base class never sees this press, so it
  // does no page stepping.
  setValue(valueAt(event->position().x()));
  event->accept();
}

void RectValueSlider::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging_) return QSlider::mouseMoveEvent(event);
  setValue(valueAt(event->position().x()));
  event->accept();
}

void RectValueSlider::mouseReleaseEvent(QMouseEvent *event) {
  if (!dragging_) return QSlider::mouseReleaseEvent(event);
  dragging_ = false;
  setSliderDown(false);
  event->accept();
}

void RectValueSlider::changeEvent(QEvent *event) {
  QSlider::changeEvent(event);
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) update();
}

void RectValueSlider::updateAccessibleText() {
  // Read as the whole number the thumb shows, followed by the unit.
  setAccessibleDescription(QString::number(value()) + shape_.unit);
}
