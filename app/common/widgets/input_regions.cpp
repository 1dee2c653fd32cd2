#include "input_regions.h"

#include <QEnterEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/translate.h"
#include "models/input_model.h"
#include "models/state_model.h"
#include "window_context.h"

namespace {

void fill(QWidget *container, QWidget *child) {
  auto *lay = new QVBoxLayout(container);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  if (child) lay->addWidget(child);
}

// A pointer event as the input model takes it: the kind of device, the buttons as the bit mask
// 1 primary, 2 secondary, 4 middle, 8 back, 16 forward, the position in the window and in the region.
PointerInput pointerInput(const QMouseEvent &e, QWidget *region) {
  PointerInput p;
  const QPointingDevice *device = e.pointingDevice();
  switch (device ? device->type() : QInputDevice::DeviceType::Mouse) {
    // A touchpad moves a pointer as a mouse does; only a touch screen is touch.
    case QInputDevice::DeviceType::TouchScreen: p.kind = QStringLiteral("touch"); break;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck: p.kind = QStringLiteral("pen"); break;
    default: p.kind = QStringLiteral("mouse"); break;
  }
  // A touch that the system turned into a mouse event is still a touch.
  if (e.source() == Qt::MouseEventSynthesizedBySystem && device && device->type() == QInputDevice::DeviceType::TouchScreen)
    p.kind = QStringLiteral("touch");
  const Qt::MouseButtons b = e.buttons();
  p.buttons = (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0) |
              (b & Qt::BackButton ? 8 : 0) | (b & Qt::ForwardButton ? 16 : 0);
  p.localPosition = e.position();
  QWidget *window = region->window();
  p.position = window ? region->mapTo(window, e.position()) : e.position();
  return p;
}

WheelInput wheelInput(const QWheelEvent &e, QWidget *region) {
  WheelInput w;
  // Scrolling down is positive here; a notch of a wheel is 120 units.
  const QPoint angle = e.angleDelta();
  const QPoint pixels = e.pixelDelta();
  w.scrollDelta = angle.isNull() ? QPointF(-pixels.x(), -pixels.y()) : QPointF(-angle.x(), -angle.y());
  w.panDelta = pixels.isNull() ? QPointF(angle.x(), angle.y()) / 8.0 : QPointF(pixels);
  QWidget *window = region->window();
  w.position = window ? region->mapTo(window, e.position()) : e.position();
  return w;
}

// Wheel events of a trackpad come in phases; a mouse wheel has none.
void forwardWheel(InputModel &model, QWheelEvent &e, QWidget *region) {
  const WheelInput w = wheelInput(e, region);
  switch (e.phase()) {
    case Qt::ScrollBegin: model.onPointerPanZoomStart(w); break;
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum: model.onPointerPanZoomUpdate(w); break;
    case Qt::ScrollEnd: model.onPointerPanZoomEnd(w); break;
    case Qt::NoScrollPhase: model.onPointerSignalImage(w); break;
  }
}

QPointF cursorIn(QWidget *w) { return w->mapFromGlobal(QCursor::pos()); }

}  // namespace

// ---- RawKeyFocusScope ----

RawKeyFocusScope::RawKeyFocusScope(InputModel &inputModel, QWidget *child, std::function<void(bool)> onFocusChange,
                                   QWidget *parent)
    : QWidget(parent), inputModel_(&inputModel), child_(child), onFocusChange_(std::move(onFocusChange)) {
  node_ = new QWidget(this);
  node_->setObjectName(QStringLiteral("rawkeyFocusNode"));
  node_->setFocusPolicy(Qt::StrongFocus);
  node_->setAttribute(Qt::WA_InputMethodEnabled, false);
  fill(node_, child);
  fill(this, node_);
  setFocusProxy(node_);
  node_->installEventFilter(this);
}

void RawKeyFocusScope::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!node_->hasFocus()) node_->setFocus(Qt::OtherFocusReason);
}

bool RawKeyFocusScope::eventFilter(QObject *watched, QEvent *event) {
  if (watched != node_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Claiming the key here keeps the window's shortcuts from taking it.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (inputModel_) inputModel_->handleKeyEvent(*static_cast<QKeyEvent *>(event));
      event->accept();
      return true;
    case QEvent::FocusIn:
      if (onFocusChange_) onFocusChange_(true);
      break;
    case QEvent::FocusOut:
      if (onFocusChange_) onFocusChange_(false);
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- RawPointerMouseRegion ----

RawPointerMouseRegion::RawPointerMouseRegion(InputModel &inputModel, QWidget *child, std::optional<QCursor> cursor,
                                             EnterExit onEnter, EnterExit onExit, PointerCallback onPointerDown,
                                             QWidget *parent)
    : QWidget(parent),
      inputModel_(&inputModel),
      child_(child),
      cursor_(std::move(cursor)),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)),
      onPointerDown_(std::move(onPointerDown)) {
  fill(this, child);
  child->setMouseTracking(true);
  child->setAttribute(Qt::WA_Hover, true);
  child->installEventFilter(this);
  applyCursor();
}

void RawPointerMouseRegion::setRegionCursor(std::optional<QCursor> cursor) {
  cursor_ = std::move(cursor);
  applyCursor();
}

void RawPointerMouseRegion::applyCursor() {
  if (!inputModel_ || inputModel_->viewOnly() || !cursor_)
    child_->unsetCursor();
  else
    child_->setCursor(*cursor_);
}

bool RawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event) {
  if (watched != child_ || !inputModel_) return QWidget::eventFilter(watched, event);
  InputModel &model = *inputModel_;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto &e = *static_cast<QMouseEvent *>(event);
      if (onPointerDown_) onPointerDown_(e);
      if (inputModel_) inputModel_->onPointDownImage(pointerInput(e, child_));
      return true;
    }
    case QEvent::MouseMove: {
      auto &e = *static_cast<QMouseEvent *>(event);
      if (e.buttons() != Qt::NoButton)
        model.onPointMoveImage(pointerInput(e, child_));
      else
        model.onPointHoverImage(pointerInput(e, child_));
      return true;
    }
    case QEvent::MouseButtonRelease:
      model.onPointUpImage(pointerInput(*static_cast<QMouseEvent *>(event), child_));
      return true;
    case QEvent::Wheel:
      forwardWheel(model, *static_cast<QWheelEvent *>(event), child_);
      return true;
    case QEvent::NativeGesture: {
      // A trackpad pinch: the steps add up to the gesture's scale.
      auto &g = *static_cast<QNativeGestureEvent *>(event);
      WheelInput w;
      w.position = child_->window() ? child_->mapTo(child_->window(), g.position()) : g.position();
      switch (g.gestureType()) {
        case Qt::BeginNativeGesture:
          pinchScale_ = 1.0;
          model.onPointerPanZoomStart(w);
          return true;
        case Qt::ZoomNativeGesture:
          pinchScale_ += g.value();
          w.scale = pinchScale_;
          model.onPointerPanZoomUpdate(w);
          return true;
        case Qt::EndNativeGesture:
          model.onPointerPanZoomEnd(w);
          return true;
        default: break;
      }
      break;
    }
    case QEvent::Enter:
      applyCursor();  // the session may have become view-only meanwhile
      if (onEnter_) onEnter_(static_cast<QEnterEvent *>(event)->position());
      break;
    case QEvent::Leave:
      if (onExit_) onExit_(cursorIn(child_));
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- CameraRawPointerMouseRegion ----

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(InputModel &inputModel, QWidget *child, EnterExit onEnter,
                                                         EnterExit onExit, PointerCallback onPointerDown, QWidget *parent)
    : QWidget(parent),
      inputModel_(&inputModel),
      child_(child),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)),
      onPointerDown_(std::move(onPointerDown)) {
  fill(this, child);
  child->setMouseTracking(true);
  child->installEventFilter(this);
}

bool CameraRawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event) {
  if (watched != child_ || !inputModel_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (onPointerDown_) onPointerDown_(*static_cast<QMouseEvent *>(event));
      return true;
    case QEvent::MouseButtonRelease: return true;
    case QEvent::MouseMove: {
      auto &e = *static_cast<QMouseEvent *>(event);
      if (e.buttons() != Qt::NoButton) return true;  // no dragging in a camera view
      const PointerInput p = pointerInput(e, child_);
      inputModel_->handlePointerDevicePos(QStringLiteral("mouse"), true, QString(), p.position.x(),
                                          std::max(0.0, p.position.y()));
      return true;
    }
    case QEvent::Enter:
      if (onEnter_) onEnter_(static_cast<QEnterEvent *>(event)->position());
      break;
    case QEvent::Leave:
      if (onExit_) onExit_(cursorIn(child_));
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- RelativeMouseModeHint ----

namespace {

const QColor kHintText{0xFFE65100};
const QColor kHintFill{0xFFFFF3E0};
const QColor kHintBorder = QColor::fromRgbF(1.0, 0.596, 0.0, 0.5);

// A small mouse outline.
QPixmap mouseSymbol(int size, const QColor &color) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 1.4);
  p.setPen(pen);
  const QRectF body(size * 0.25, size * 0.08, size * 0.5, size * 0.84);
  p.drawRoundedRect(body, size * 0.25, size * 0.25);
  p.drawLine(QPointF(size * 0.5, size * 0.12), QPointF(size * 0.5, size * 0.38));
  return pm;
}

class HintBadge : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kHintBorder, 1));
    p.setBrush(kHintFill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

}  // namespace

RelativeMouseModeHint::RelativeMouseModeHint(cv::WindowContext &ctx, std::function<QString()> selectedRemotePeer,
                                             QWidget *parent)
    : QWidget(parent), ctx_(ctx), selectedRemotePeer_(std::move(selectedRemotePeer)) {
  setObjectName(QStringLiteral("cvRelativeMouseModeHint"));
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 8, 0);
  auto *badge = new HintBadge(this);
  auto *row = new QHBoxLayout(badge);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  auto *icon = new QLabel(badge);
  icon->setPixmap(mouseSymbol(14, kHintText));
  text_ = new QLabel(badge);
  text_->setTextFormat(Qt::PlainText);
  QFont f = text_->font();
  f.setPointSizeF(11);
  text_->setFont(f);
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, kHintText);
  text_->setPalette(pal);
  row->addWidget(icon);
  row->addWidget(text_);
  outer->addWidget(badge);
  StateGlobal::instance(ctx).relativeMouseModes.bind(this, [this](const QMap<QString, bool> &) { refresh(); });
  refresh();
}

void RelativeMouseModeHint::refresh() {
  bool show = false;
  const QString peer = selectedRemotePeer_ ? selectedRemotePeer_() : QString();
  if (!peer.isEmpty()) {
    show = StateGlobal::instance(ctx_).relativeMouseModes().value(peer, false);
    if (show && text_->text().isEmpty()) text_->setText(translate(ctx_, QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip")));
  }
  setVisible(show);
}
