#include "action_icon.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolTip>
#include <QtMath>

#include "common/my_theme.h"
#include "common/glyph_canvas.h"
#include "utils/multi_window_manager.h"

void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
  QPen pen(color, std::max(1.0, s / 12.0));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const auto at = [&r](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
  switch (glyph) {
    case Glyph::Minimize: p.drawLine(at(0.1, 0.5), at(0.9, 0.5)); break;
    case Glyph::Maximize: p.drawRect(QRectF(at(0.1, 0.1), at(0.9, 0.9))); break;
    case Glyph::Restore:
      p.drawRect(QRectF(at(0.1, 0.3), at(0.7, 0.9)));
      p.drawPolyline(QPolygonF{at(0.3, 0.3), at(0.3, 0.1), at(0.9, 0.1), at(0.9, 0.7), at(0.7, 0.7)});
      break;
    case Glyph::Close:
      p.drawLine(at(0.15, 0.15), at(0.85, 0.85));
      p.drawLine(at(0.85, 0.15), at(0.15, 0.85));
      break;
    case Glyph::Add:
      p.drawLine(at(0.5, 0.1), at(0.5, 0.9));
      p.drawLine(at(0.1, 0.5), at(0.9, 0.5));
      break;
    case Glyph::DropDown: {
      QPainterPath tri;
      tri.moveTo(at(0.2, 0.35));
      tri.lineTo(at(0.8, 0.35));
      tri.lineTo(at(0.5, 0.7));
      tri.closeSubpath();
      p.fillPath(tri, color);
      break;
    }
    case Glyph::Refresh: {
      // A circular arrow: most of a ring, its head at the upper right.
      p.drawArc(QRectF(at(0.18, 0.18), at(0.82, 0.82)), 30 * 16, 300 * 16);
      p.setBrush(color);
      const QPointF tip = at(0.78, 0.34);
      p.drawPolygon(QPolygonF{tip + QPointF(-0.18 * s, -0.04 * s), tip + QPointF(0.05 * s, -0.2 * s), tip});
      break;
    }
    case Glyph::Edit: {
      // A pencil, slanted from the lower left to the upper right.
      QPainterPath pencil;
      pencil.moveTo(at(0.16, 0.84));
      pencil.lineTo(at(0.2, 0.66));
      pencil.lineTo(at(0.66, 0.2));
      pencil.lineTo(at(0.8, 0.34));
      pencil.lineTo(at(0.34, 0.8));
      pencil.closeSubpath();
      p.drawPath(pencil);
      p.drawLine(at(0.58, 0.28), at(0.72, 0.42));
      break;
    }
    case Glyph::Settings: {
      // A gear: eight teeth around a ring.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(at(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)), at(0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a)));
      }
      p.drawEllipse(QRectF(at(0.22, 0.22), at(0.78, 0.78)));
      p.drawEllipse(QRectF(at(0.4, 0.4), at(0.6, 0.6)));
      break;
    }
    case Glyph::HomeFilled:
    case Glyph::HomeOutlined: {
      QPainterPath house;
      house.moveTo(at(0.1, 0.5));
      house.lineTo(at(0.5, 0.1));
      house.lineTo(at(0.9, 0.5));
      house.lineTo(at(0.78, 0.5));
      house.lineTo(at(0.78, 0.9));
      house.lineTo(at(0.22, 0.9));
      house.lineTo(at(0.22, 0.5));
      house.closeSubpath();
      if (glyph == Glyph::HomeFilled) p.fillPath(house, color);
      else p.drawPath(house);
      break;
    }
    case Glyph::WrenchFilled:
    case Glyph::WrenchOutlined: {
      QPen thick = pen;
      thick.setWidthF(glyph == Glyph::WrenchFilled ? s / 5.0 : s / 9.0);
      p.setPen(thick);
      p.drawLine(at(0.25, 0.75), at(0.6, 0.4));
      p.drawArc(QRectF(at(0.5, 0.1), at(0.9, 0.5)), 0, 270 * 16);
      break;
    }
  }
  p.restore();
}

QIcon iconMadeOnce(const QString &key, const std::function<QIcon()> &make) {
  static QHash<QString, QIcon> made;  // the window's thread only, as every pixmap
  auto it = made.find(key);
  if (it == made.end()) it = made.insert(key, make());
  return *it;
}

QIcon glyphIcon(Glyph glyph, int size, const QColor &color) {
  const QString key = QStringLiteral("glyph/%1/%2/%3").arg(int(glyph)).arg(size).arg(color.rgba());
  return iconMadeOnce(key, [&] {
    GlyphCanvas canvas(size * 2, 1);
    paintGlyph(canvas.painter(), glyph, QRectF(0, 0, size * 2, size * 2), color);
    QPixmap pm = canvas.take();
    pm.setDevicePixelRatio(2);
    return QIcon(pm);
  });
}

ActionIcon::ActionIcon(Glyph glyph, QString message, std::function<void()> onTap, QWidget *parent, bool isClose,
                       int iconSize, int boxSize)
    : QAbstractButton(parent), glyph_(glyph), isClose_(isClose), iconSize_(iconSize), boxSize_(boxSize) {
  setFixedSize(boxSize, boxSize);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  setMessage(message);
  setOnTap(std::move(onTap));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
  tooltipTimer_.setSingleShot(true);
  connect(&tooltipTimer_, &QTimer::timeout, this, [this] {
    if (hovered_ && !toolTip().isEmpty()) QToolTip::showText(QCursor::pos(), toolTip(), this);
  });
}

bool ActionIcon::event(QEvent *e) {
  if (e->type() == QEvent::ToolTip) return true;  // shown by our own timer instead
  return QAbstractButton::event(e);
}

void ActionIcon::setGlyph(Glyph glyph) {
  glyph_ = glyph;
  update();
}

void ActionIcon::setMessage(const QString &message) { setToolTip(message); }

void ActionIcon::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  setEnabled(static_cast<bool>(onTap_));
  update();
}

void ActionIcon::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QColor iconColor = Qt::gray;
  if (isEnabled()) {
    const TabbarTheme &colors = MyTheme::tabbar(this);
    if (hovered_) p.fillRect(rect(), isClose_ ? tabbar_colors::captionCloseHover : colors.hoverColor);
    iconColor = hovered_ && isClose_ ? QColor(Qt::white) : colors.unselectedIconColor;
  }
  const QRectF box((width() - iconSize_) / 2.0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
  paintGlyph(p, glyph_, box, iconColor);
}

void ActionIcon::enterEvent(QEnterEvent *e) {
  // A hidden window's button can be sent an enter (the pointer's last widget, when a tooltip or
  // popup over it closes): it is not under the pointer, and would come back lit.
  if (!isVisible()) return QAbstractButton::enterEvent(e);
  hovered_ = true;
  tooltipTimer_.start(tooltipDelayMs);
  update();
  QAbstractButton::enterEvent(e);
}

void ActionIcon::leaveEvent(QEvent *e) {
  hovered_ = false;
  tooltipTimer_.stop();
  QToolTip::hideText();
  update();
  QAbstractButton::leaveEvent(e);
}

// A window hidden under the pointer (a sub-window closed with its own close button is hidden to be
// shown again for the next session) sends its buttons no leave: they drop the hover themselves, or
// the window would come back with the close button still lit.
void ActionIcon::hideEvent(QHideEvent *e) {
  // Its tooltip, if shown, would stay on the screen where the window was.
  if (hovered_ && QToolTip::isVisible() && QToolTip::text() == toolTip()) QToolTip::hideText();
  hovered_ = false;
  tooltipTimer_.stop();
  QAbstractButton::hideEvent(e);
}

void ActionIcon::mousePressEvent(QMouseEvent *e) {
  if (onTapDown && isEnabled()) onTapDown(e->globalPosition().toPoint());
  QAbstractButton::mousePressEvent(e);
}

ActionIcon *makeAddButton(cv::WindowContext &context, QWidget *parent) {
  cv::WindowContext *ctx = &context;
  return new ActionIcon(
      Glyph::Add, QStringLiteral("New Connection"),
      [ctx] { CorvaneMultiWindowManager::of(*ctx).call(WindowType::Main, QStringLiteral("main_window_on_top"), QString()); },
      parent);
}
