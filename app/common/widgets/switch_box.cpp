/*
 * Paints a check box as a sliding switch and leaves the state, the keyboard and the signals to
 * QCheckBox. The size is fixed at the track plus a small margin, and paintEvent derives the track,
 * the knob and the focus ring from one centred box, so they stay aligned if the widget is given
 * more room.
 */
#include "switch_box.h"

#include <QPainter>
#include <QStyleOptionButton>

#include "common/my_theme.h"

namespace {
constexpr int kSwitchTrackWidth = 36;
constexpr int kSwitchTrackHeight = 20;
constexpr int kSwitchMargin = 2;
}  // namespace

SwitchBox::SwitchBox(QWidget *parent) : QCheckBox(parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// This comes to 40 by 24. The margin of 2 is what the focus ring, drawn outside the track, has to
// live in.
QSize SwitchBox::sizeHint() const { return {kSwitchTrackWidth + 2 * kSwitchMargin, kSwitchTrackHeight + 2 * kSwitchMargin}; }

// The base class accepts clicks where the style would put its indicator and label, which does not
// match what is painted here.
bool SwitchBox::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void SwitchBox::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(kSwitchMargin, kSwitchMargin, -kSwitchMargin, -kSwitchMargin);
  const QRectF box(track.center() - QPointF(kSwitchTrackWidth / 2.0, kSwitchTrackHeight / 2.0),
                   QSizeF(kSwitchTrackWidth, kSwitchTrackHeight));
  const bool on = isChecked();
  // On: the accent; off: the text colour, faint, so the track shows on either theme's page.
  QColor fill = on ? QColor::fromRgba(MyTheme::kAccent) : palette().color(QPalette::WindowText);
  if (!on) fill.setAlphaF(0.28);
  // Opacity applies to whatever is drawn after it, so a disabled switch fades as a whole.
  if (!isEnabled()) p.setOpacity(0.45);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  // The knob is 14 across with a gap of 3 around it. In a 40-wide widget the box runs from 2 to
  // 38, so the knob's centre is at 28 when on and 12 when off.
  const qreal knob = box.height() - 6;
  const QPointF centre(on ? box.right() - 3 - knob / 2 : box.left() + 3 + knob / 2, box.center().y());
  p.setBrush(on ? QColor(Qt::white) : palette().color(QPalette::Base).lightness() < 128 ? QColor(0xE0, 0xE0, 0xE0)
                                                                                       : QColor(Qt::white));
  p.drawEllipse(centre, knob / 2, knob / 2);
  if (hasFocus()) {
    QPen ring(QColor::fromRgba(MyTheme::kAccent), 1.5);
    p.setPen(ring);
    // Without this the ring would be filled with the knob's brush and cover the switch.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(-1.5, -1.5, 1.5, 1.5), box.height() / 2 + 1.5, box.height() / 2 + 1.5);
  }
}
