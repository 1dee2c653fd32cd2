/*
 * Turns Qt key, mouse, wheel, trackpad, touch and pen events into calls on the session's input and
 * cursor models. The keyboard scope and the two mouse regions watch an inner widget through an
 * event filter, swallow what they handle, and pass focus, enter and leave events on to that widget
 * after their callbacks have run. Mouse events that the system made from a touch or pen are
 * dropped there, because the touch region handles the originals. That region converts touch points
 * and pen events into its own pointer events and feeds them to six recognizers sharing one arena
 * and one clock. The recognizers' callbacks start coroutines that move the remote pointer before
 * clicking, so widget lifetime and the order of awaits matter. A small badge widget shows how to
 * leave relative mouse mode for the selected peer.
 */
#include "input_regions.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <cmath>
#include <nlohmann/json.hpp>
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
#include "lock_keys.h"
#include "log.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "common/state_model.h"
#include "window_context.h"

namespace {

// Makes `child` cover the whole of `container`. Adding it to the layout also reparents it, so the
// container then owns it. A null child leaves an empty layout. Call it once per container, since
// Qt refuses a second layout on the same widget.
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
  // An event without a device counts as a mouse, the same as the default case.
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
  // buttons() is the state after the event: left and right held together give 1 | 2 = 3, and the
  // release of the last held button gives 0.
  p.buttons = (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0) |
              (b & Qt::BackButton ? 8 : 0) | (b & Qt::ForwardButton ? 16 : 0);
  p.localPosition = e.position();
  QWidget *window = region->window();
  p.position = window ? region->mapTo(window, e.position()) : e.position();
  return p;
}

// Fills both delta forms of a wheel event, each from the source that suits it and from the other
// one when that is null. The two have opposite signs: scrollDelta is negated, panDelta keeps Qt's
// direction.
WheelInput wheelInput(const QWheelEvent &e, QWidget *region) {
  WheelInput w;
  // Scrolling down is positive here; a notch of a wheel is 120 units.
  const QPoint angle = e.angleDelta();
  const QPoint pixels = e.pixelDelta();
  // Angle units come first and pixels are the fallback. A notch with an angle of -120 on the y
  // axis becomes a scrollDelta of +120.
  w.scrollDelta = angle.isNull() ? QPointF(-pixels.x(), -pixels.y()) : QPointF(-angle.x(), -angle.y());
  // Here pixels come first. Qt counts angles in eighths of a degree, so without pixel data one
  // notch of 120 becomes 120 / 8 = 15.
  w.panDelta = pixels.isNull() ? QPointF(angle.x(), angle.y()) / 8.0 : QPointF(pixels);
  QWidget *window = region->window();
  w.position = window ? region->mapTo(window, e.position()) : e.position();
  return w;
}

// Wheel events of a trackpad come in phases; a mouse wheel has none.
void forwardWheel(InputModel &model, QWheelEvent &e, QWidget *region) {
  const WheelInput w = wheelInput(e, region);
  // Momentum after the fingers lift is passed on as an ordinary update. An event without a phase
  // goes out alone, with no start or end around it.
  switch (e.phase()) {
    case Qt::ScrollBegin: model.onPointerPanZoomStart(w); break;
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum: model.onPointerPanZoomUpdate(w); break;
    case Qt::ScrollEnd: model.onPointerPanZoomEnd(w); break;
    case Qt::NoScrollPhase: model.onPointerSignalImage(w); break;
  }
}

// Leave events carry no position, so the exit callbacks get the current global cursor position
// mapped into the widget.
QPointF cursorIn(QWidget *w) { return w->mapFromGlobal(QCursor::pos()); }

// A mouse event the system made of a touch or a pen: those belong to the touch gesture region.
bool madeFromTouchOrPen(const QEvent *event) {
  // Other event types must be turned away before the cast below, which holds for mouse events
  // alone.
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: break;
    default: return false;
  }
  const auto *e = static_cast<const QMouseEvent *>(event);
  if (e->source() == Qt::MouseEventNotSynthesized) return false;
  const QPointingDevice *device = e->pointingDevice();
  if (!device) return false;
  // A synthesized event from a device not listed here, such as a touchpad, is still treated as
  // mouse input.
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen:
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush: return true;
    default: return false;
  }
}

}  // namespace

// ---- RawKeyFocusScope ----

RawKeyFocusScope::RawKeyFocusScope(InputModel &inputModel, QWidget *child, std::function<void(bool)> onFocusChange,
                                   QWidget *parent)
    : QWidget(parent), inputModel_(&inputModel), child_(child), onFocusChange_(std::move(onFocusChange)) {
  // The focus sits on this inner node rather than on the scope itself. The filter on the node sees
  // its keys before the node does, and the focus proxy sends a setFocus() on the scope to the
  // node.
  node_ = new QWidget(this);
  node_->setObjectName(QStringLiteral("rawkeyFocusNode"));
  node_->setFocusPolicy(Qt::StrongFocus);
  // With the input method off, keys arrive as plain key events and are not composed into text
  // first.
  node_->setAttribute(Qt::WA_InputMethodEnabled, false);
  fill(node_, child);
  fill(this, node_);
  setFocusProxy(node_);
  node_->installEventFilter(this);
}

// Covers destruction while the node still has the focus. When nothing is held, the call does
// nothing.
RawKeyFocusScope::~RawKeyFocusScope() { holdRepeatMode(false); }

// The flag keeps hold and release paired for this scope: a second FocusIn in a row takes no second
// hold, and a FocusOut without a hold releases nothing.
void RawKeyFocusScope::holdRepeatMode(bool hold) {
  if (hold == holdsRepeatMode_) return;
  holdsRepeatMode_ = hold;
  if (hold)
    cv::holdDetectableAutoRepeat();
  else
    cv::releaseDetectableAutoRepeat();
}

void RawKeyFocusScope::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // A window coming back from the minimised state shows its widgets again (a spontaneous show):
  // the keyboard stays with what had it before, such as the chat field.
  if (event->spontaneous()) return;
  if (!node_->hasFocus()) node_->setFocus(Qt::OtherFocusReason);
}

// Keys end here, while focus changes are noted and then passed on so that the node still processes
// them.
bool RawKeyFocusScope::eventFilter(QObject *watched, QEvent *event) {
  if (watched != node_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Claiming the key here keeps the window's shortcuts from taking it.
      event->accept();
      // Once a ShortcutOverride is accepted, Qt delivers the same key as a normal KeyPress, which
      // the next case forwards.
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      // The key is consumed even when there is no model, so it does not travel on to the parent
      // widgets.
      if (inputModel_) inputModel_->handleKeyEvent(*static_cast<QKeyEvent *>(event));
      event->accept();
      return true;
    case QEvent::FocusIn:
      holdRepeatMode(true);
      if (onFocusChange_) onFocusChange_(true);
      break;
    case QEvent::FocusOut:
      holdRepeatMode(false);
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
  // fill() accepts a null child, but the lines after it use the child directly, so this region
  // needs a real one.
  fill(this, child);
  // Without tracking, Qt reports moves only while a button is held, and the hover branch of the
  // filter would get none.
  child->setMouseTracking(true);
  child->setAttribute(Qt::WA_Hover, true);
  child->installEventFilter(this);
  applyCursor();
}

void RawPointerMouseRegion::setRegionCursor(std::optional<QCursor> cursor) {
  cursor_ = std::move(cursor);
  applyCursor();
}

// The given cursor is shown only when there is a model, the session is not view-only and a cursor
// was set. In the other cases the child's own cursor is removed and it takes its parent's.
void RawPointerMouseRegion::applyCursor() {
  if (!inputModel_ || inputModel_->viewOnly() || !cursor_)
    child_->unsetCursor();
  else
    child_->setCursor(*cursor_);
}

bool RawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event) {
  if (watched != child_ || !inputModel_) return QWidget::eventFilter(watched, event);
  // Swallowed rather than passed on, so that one touch does not reach the peer both as a gesture
  // and as a mouse click.
  if (madeFromTouchOrPen(event)) return true;
  InputModel &model = *inputModel_;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press. Treating it as a press gives every
    // release its matching down.
    case QEvent::MouseButtonDblClick: {
      auto &e = *static_cast<QMouseEvent *>(event);
      // The callback runs before the press is forwarded. The member is then tested again instead
      // of using `model`, which was bound before the callback ran.
      if (onPointerDown_) onPointerDown_(e);
      if (inputModel_) inputModel_->onPointDownImage(pointerInput(e, child_));
      return true;
    }
    case QEvent::MouseMove: {
      auto &e = *static_cast<QMouseEvent *>(event);
      // A move with a button held is a drag and one without is a hover; the model takes them
      // through different calls.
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
      // Only the position is filled in, and the scale for zoom steps. The scroll and pan deltas
      // keep their defaults.
      WheelInput w;
      w.position = child_->window() ? child_->mapTo(child_->window(), g.position()) : g.position();
      switch (g.gestureType()) {
        case Qt::BeginNativeGesture:
          pinchScale_ = 1.0;
          model.onPointerPanZoomStart(w);
          return true;
        case Qt::ZoomNativeGesture:
          // Qt reports each step as an increment, while the model gets the total since the gesture
          // began: steps of 0.25 and 0.5 are sent as scales 1.25 and 1.75.
          pinchScale_ += g.value();
          w.scale = pinchScale_;
          model.onPointerPanZoomUpdate(w);
          return true;
        case Qt::EndNativeGesture:
          model.onPointerPanZoomEnd(w);
          return true;
        default: break;
      }
      // Other native gestures, such as rotation, are left to the base class.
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

// Tells whether the pointer is really off `area`, which can be so even inside its rectangle when
// another widget of the same window lies on top.
bool pointerLeftArea(const QWidget *area) {
  const QPoint global = QCursor::pos();
  if (!area->rect().contains(area->mapFromGlobal(global))) return true;
  const QWidget *over = QApplication::widgetAt(global);
  // A widget of another window over the area, such as a popup, does not count as leaving, nor does
  // finding no widget at all. The area itself and its descendants count as inside.
  return over && over->window() == area->window() && over != area && !area->isAncestorOf(over);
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

// For a camera view the model learns of hover positions only. Presses go to the callback and no
// further, releases are swallowed, and wheel events fall through to the base class.
bool CameraRawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event) {
  if (watched != child_ || !inputModel_) return QWidget::eventFilter(watched, event);
  if (madeFromTouchOrPen(event)) return true;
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
      // The y coordinate is held at 0 or above, so a position of -3 is sent as 0; x is passed as
      // it is.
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

// The badge colours are fixed and do not follow the application palette, so text and fill keep
// their contrast under any theme.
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
  // All measures scale with `size`. At 14 the body is 7 wide and 11.76 high, and the corner radius
  // of 3.5 is half the width, so both ends are round. The line below it marks the split between
  // the buttons.
  const QRectF body(size * 0.25, size * 0.08, size * 0.5, size * 0.84);
  p.drawRoundedRect(body, size * 0.25, size * 0.25);
  p.drawLine(QPointF(size * 0.5, size * 0.12), QPointF(size * 0.5, size * 0.38));
  return pm;
}

// The rounded, bordered background of the hint. It paints only itself; the icon and text are child
// labels drawn on top.
class HintBadge : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kHintBorder, 1));
    p.setBrush(kHintFill);
    // The half-pixel inset puts the centre of the 1-pixel border on pixel centres. Without it the
    // outer half of the line would be clipped at the widget's edge.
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
  // Refreshes whenever the per-peer map changes. A change of the selected peer alone does not come
  // through this binding.
  StateGlobal::instance(ctx).relativeMouseModes.bind(this, [this](const QMap<QString, bool> &) { refresh(); });
  // Sets the initial visibility. It must come after text_ is created, because refresh() reads that
  // label.
  refresh();
}

// Shows the badge when the selected peer has relative mouse mode on. No selection, or a peer
// absent from the map, counts as off.
void RelativeMouseModeHint::refresh() {
  bool show = false;
  const QString peer = selectedRemotePeer_ ? selectedRemotePeer_() : QString();
  if (!peer.isEmpty()) {
    show = StateGlobal::instance(ctx_).relativeMouseModes().value(peer, false);
    // The text is translated at the first showing and reused afterwards, as the label is no longer
    // empty.
    if (show && text_->text().isEmpty()) text_->setText(translate(ctx_, QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip")));
  }
  setVisible(show);
}

// ---- RawTouchGestureDetectorRegion ----

namespace {

const QString kGestureLeft = QStringLiteral("left");
const QString kGestureRight = QStringLiteral("right");

// The pointer kind of a touch or tablet event's device.
PointerDeviceKind gestureKindOf(const QPointingDevice *device) {
  // A missing or unlisted device becomes `unknown`, which isNotTouchBasedDevice() rejects, so most
  // handlers then do nothing.
  if (!device) return PointerDeviceKind::unknown;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen: return PointerDeviceKind::touch;
    case QInputDevice::DeviceType::TouchPad: return PointerDeviceKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      // A pen turned to its eraser end is a kind of its own, but the gesture handlers accept it
      // just like the tip.
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus
                                                                           : PointerDeviceKind::stylus;
    case QInputDevice::DeviceType::Mouse: return PointerDeviceKind::mouse;
    default: return PointerDeviceKind::unknown;
  }
}

}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(std::shared_ptr<FFI> ffi, QWidget *child, bool isCamera,
                                                             QWidget *parent, std::unique_ptr<GestureClock> clock)
    : QWidget(parent),
      ffi_(std::move(ffi)),
      child_(child),
      isCamera_(isCamera),
      clock_(clock ? std::move(clock) : makeEventLoopGestureClock()) {
  fill(this, child);
  // Without this attribute Qt delivers no touch events to the widget, only the mouse events it
  // makes from them.
  setAttribute(Qt::WA_AcceptTouchEvents, true);
  // The recognizers must exist before initGestures() assigns their callbacks.
  makeGestures();
  initGestures();
}

RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() {
  // A gesture cut short by the page going: the left button it pressed on the peer is let go.
  if (leftHeld_) leftUp();
  // The recognizers go before the arena and the clock they use.
  custom_.reset();
  doubleFiner_.reset();
  holdTap_.reset();
  longPress_.reset();
  doubleTap_.reset();
  tap_.reset();
}

// All six share the arena, where they compete for a pointer, and the clock, which a caller can
// replace through the constructor to control time.
void RawTouchGestureDetectorRegion::makeGestures() {
  tap_ = std::make_unique<TapGestureRecognizer>(arena_, *clock_, gesture_consts::kTapPressTimeoutMs);
  doubleTap_ = std::make_unique<DoubleTapGestureRecognizer>(arena_, *clock_);
  longPress_ = std::make_unique<LongPressGestureRecognizer>(arena_, *clock_, gesture_consts::kLongPressMs);
  holdTap_ = std::make_unique<HoldTapMoveGestureRecognizer>(arena_, *clock_);
  doubleFiner_ = std::make_unique<DoubleFinerTapGestureRecognizer>(arena_, *clock_);
  custom_ = std::make_unique<CustomTouchGestureRecognizer>(arena_, *clock_);
}

// Recognizer callbacks are plain functions, so a handler that awaits is started here and not
// waited for. Another handler may therefore run while one is suspended, and shared members can
// change across any co_await. `what` names the task in the log.
void RawTouchGestureDetectorRegion::run(QCoro::Task<> task, const char *what) {
  spawnLogged(std::move(task), QString::fromLatin1(what));
}

// Connects the recognizers to the handlers. The state they share is the last device kind, the
// remembered tap-down, the pan and three-finger flags and the held left button.
void RawTouchGestureDetectorRegion::initGestures() {
  tap_->onTapDown = [this](const TapDownDetails &d) {
    noteKind(d.kind);
    if (isNotTouchBasedDevice()) return;
    lastTapPosition_ = d.localPosition;
    // Kept until a tap up or a pan start takes it; a pinch start discards it.
    lastTapDownDetails_ = d;
  };
  tap_->onTapUp = [this](const TapUpDetails &d) { run(onTapUp(d), "onTapUp"); };
  tap_->onTap = [] {};
  doubleTap_->onDoubleTapDown = [this](const TapDownDetails &d) { run(onDoubleTapDown(d), "onDoubleTapDown"); };
  doubleTap_->onDoubleTap = [this] { run(onDoubleTap(), "onDoubleTap"); };
  longPress_->onLongPressDown = [this](const LongPressDownDetails &d) { run(onLongPressDown(d), "onLongPressDown"); };
  longPress_->onLongPress = [this] { run(onLongPress(), "onLongPress"); };
  longPress_->onLongPressMoveUpdate = [this](const LongPressMoveUpdateDetails &d) {
    run(onLongPressMoveUpdate(d), "onLongPressMoveUpdate");
  };
  longPress_->onLongPressUp = [this] {
    if (isNotTouchBasedDevice()) return;
    leftUp();
  };
  // Tap, then touch and drag: taken so that nothing else sees it, and nothing is sent.
  holdTap_->onHoldDragStart = [this](const DragStartDetails &d) { noteKind(d.kind); };
  holdTap_->onHoldDragUpdate = [](const DragUpdateDetails &) {};
  holdTap_->onHoldDragEnd = [](const DragEndDetails &) {};
  doubleFiner_->onDoubleFinerTapDown = [this](const TapDownDetails &d) {
    noteKind(d.kind);
    if (isNotTouchBasedDevice()) return;
    doubleFinerTapPosition_ = d.localPosition;
  };
  doubleFiner_->onDoubleFinerTap = [this](const TapDownDetails &d) {
    noteKind(d.kind);
    run(onDoubleFinerTap(), "onDoubleFinerTap");
  };
  custom_->onOneFingerPanStart = [this](const DragStartDetails &d) {
    // A pan or pinch callback marks the three-finger drag as over, so the next one starts with an
    // empty accumulator.
    inThreeFinger_ = false;
    run(onOneFingerPanStart(d), "onOneFingerPanStart");
  };
  custom_->onOneFingerPanUpdate = [this](const DragUpdateDetails &d) {
    inThreeFinger_ = false;
    run(onOneFingerPanUpdate(d), "onOneFingerPanUpdate");
  };
  custom_->onOneFingerPanEnd = [this](const DragEndDetails &) { onOneFingerPanEnd(); };
  // Nothing is released here, as a cancelled pan may be turning into a pinch, whose end lets go of
  // the left button.
  custom_->onOneFingerPanCancel = [this] { oneFingerPanActive_ = false; };
  custom_->onTwoFingerScaleStart = [this](const ScaleStartDetails &) {
    inThreeFinger_ = false;
    // Dropped so that a pan after the pinch does not first move the pointer back to this old
    // touch.
    lastTapDownDetails_.reset();
    // Each pinch starts from scale 1.
    lastScale_ = 1;
  };
  custom_->onTwoFingerScaleUpdate = [this](const ScaleUpdateDetails &d) {
    inThreeFinger_ = false;
    onTwoFingerScaleUpdate(d);
  };
  custom_->onTwoFingerScaleEnd = [this](const ScaleEndDetails &) { onTwoFingerScaleEnd(); };
  // This choice is made once, when the region is built, from the peer information present then.
  // The other isAndroid() checks are made at the time of each gesture.
  if (isAndroid()) {
    custom_->onThreeFingerVerticalDragUpdate = nullptr;
  } else {
    custom_->onThreeFingerVerticalDragUpdate = [this](const DragUpdateDetails &d) { onThreeFingerVerticalDragUpdate(d); };
  }
}

// Until a kind has been noted the answer is true, so nothing is sent for a device that is not yet
// known. Finger, pen tip and eraser all count as touch.
bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const {
  return !lastDeviceKind_ || (*lastDeviceKind_ != PointerDeviceKind::touch && *lastDeviceKind_ != PointerDeviceKind::stylus &&
                              *lastDeviceKind_ != PointerDeviceKind::invertedStylus);
}

void RawTouchGestureDetectorRegion::noteKind(std::optional<PointerDeviceKind> kind) {
  // Details without a kind keep the previous one, so later events of a gesture are judged by the
  // device that began it.
  if (kind) lastDeviceKind_ = kind;
}

// While no peer information is available, the peer is treated as not being Android.
bool RawTouchGestureDetectorRegion::isAndroid() const {
  const PeerInfo *info = ffi_ ? ffi_->ffiModel()->peerInfo() : nullptr;
  return info && info->platform == QLatin1String("Android");
}

InputModel *RawTouchGestureDetectorRegion::inputModel() const { return ffi_ ? ffi_->inputModel() : nullptr; }

// Moves the remote pointer to a position in this region. The result is what the cursor model
// reports, and false without a session; callers use it to hold back a click at the wrong place.
QCoro::Task<bool> RawTouchGestureDetectorRegion::moveTo(QPointF p) {
  if (!ffi_) co_return false;
  co_return co_await ffi_->cursorModel()->move(p.x(), p.y());
}

bool RawTouchGestureDetectorRegion::onImage(QPointF p) const { return ffi_ && ffi_->cursorModel()->isInRemoteRect(p); }

void RawTouchGestureDetectorRegion::leftDown() {
  if (InputModel *input = inputModel()) {
    input->tapDown(kGestureLeft);
    // Set only when a model was there to take the press, so the destructor knows whether a release
    // is due.
    leftHeld_ = true;
  }
}

// The release is sent whether or not a press was recorded, so a caller such as the pinch end need
// not know if a pan came before it.
void RawTouchGestureDetectorRegion::leftUp() {
  leftHeld_ = false;
  if (InputModel *input = inputModel()) input->tapUp(kGestureLeft);
}

int RawTouchGestureDetectorRegion::pinchStep(double lastScale, double scale) {
  return static_cast<int>(std::trunc((scale - lastScale) * 1000));
}

void RawTouchGestureDetectorRegion::sendPinch(int value) {
  if (!ffi_) return;
  // A step of 250 is sent as {"k":"touch","v":{"t":"scale","v":250}}.
  const nlohmann::json msg = {{"k", "touch"}, {"v", {{"t", "scale"}, {"v", value}}}};
  // An exception thrown by the call itself is logged and goes no further, so a failed pinch step
  // does not break off the gesture handling.
  try {
    forgetLoggedQuick(PlatformFFI::of(ffi_->context()).bind().sessionSendPointer(ffi_->sessionId, QString::fromStdString(msg.dump())),
                      "session_send_pointer");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_send_pointer failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> RawTouchGestureDetectorRegion::onTapUp(TapUpDetails d) {
  // Taken before the first co_await, so a tap that begins while the pointer is moving keeps its
  // own details.
  const std::optional<TapDownDetails> taken = std::exchange(lastTapDownDetails_, std::nullopt);
  noteKind(d.kind);
  if (isNotTouchBasedDevice()) co_return;
  // The widget can be destroyed while the move is awaited. The guard is tested before any member
  // is touched again.
  QPointer<RawTouchGestureDetectorRegion> self(this);
  const bool moved = co_await moveTo(d.localPosition);
  if (!self || !moved) co_return;
  // The press needs a remembered tap-down and no running pan, whose left button is already in use.
  // The release follows in either case.
  if (taken && !oneFingerPanActive_) inputModel()->tapDown(kGestureLeft);
  inputModel()->tapUp(kGestureLeft);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleTapDown(TapDownDetails d) {
  noteKind(d.kind);
  if (isNotTouchBasedDevice()) co_return;
  lastTapPosition_ = d.localPosition;
  // Moves the pointer ahead of time; onDoubleTap() then clicks without moving again.
  co_await moveTo(d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleTap() {
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  // In touch mode a double tap is dropped while the cursor model has gestures blocked.
  if (ffi_->ffiModel()->touchMode && ffi_->cursorModel()->gestureBlocked) co_return;
  if (!onImage(lastTapPosition_)) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  // The first click is awaited before the second starts, so their presses and releases cannot
  // interleave.
  co_await inputModel()->tap(kGestureLeft);
  if (!self) co_return;
  co_await inputModel()->tap(kGestureLeft);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onDoubleFinerTap() {
  if (isNotTouchBasedDevice()) co_return;
  // A two-finger tap is a right click, sent at the remote pointer's present place. The finger
  // position only decides whether the tap was on the image.
  if (onImage(doubleFinerTapPosition_)) co_await inputModel()->tap(kGestureRight);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressDown(LongPressDownDetails d) {
  noteKind(d.kind);
  if (isNotTouchBasedDevice()) co_return;
  lastTapPosition_ = longPressPosition_ = d.localPosition;
  if (!onImage(longPressPosition_)) co_return;
  // onOneFingerPanStart() compares this time to tell whether the finger came down just before the
  // pan.
  longPressTime_ = clock_->nowMs();
  // For an Android peer the left button goes down as soon as the finger does and stays down;
  // onLongPressMoveUpdate() drags with it and onLongPressUp lets it go.
  if (isAndroid()) {
    QPointer<RawTouchGestureDetectorRegion> self(this);
    co_await moveTo(longPressPosition_);
    if (self) leftDown();
  }
}

// For peers other than Android a long press is a right click where the finger first came down.
// Android is left out because its button is already held.
QCoro::Task<> RawTouchGestureDetectorRegion::onLongPress() {
  if (isNotTouchBasedDevice() || isAndroid()) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  const bool moved = co_await moveTo(longPressPosition_);
  if (self && moved) co_await inputModel()->tap(kGestureRight);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onLongPressMoveUpdate(LongPressMoveUpdateDetails d) {
  if (isNotTouchBasedDevice() || !isAndroid()) co_return;
  // Positions outside the remote image are skipped, so the pointer stays at the last one inside
  // it.
  if (onImage(d.localPosition)) co_await moveTo(d.localPosition);
}

// Starts a left-button drag on the peer. The order matters: go to where the finger landed, press,
// then go to where it is now.
QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanStart(DragStartDetails d) {
  const std::optional<TapDownDetails> taken = std::exchange(lastTapDownDetails_, std::nullopt);
  noteKind(d.kind);
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  QPointer<RawTouchGestureDetectorRegion> self(this);
  if (taken) {
    co_await moveTo(taken->localPosition);
    if (!self) co_return;
  }
  CursorModel &cursor = *ffi_->cursorModel();
  // Returning here leaves oneFingerPanActive_ unset, so the updates of a pan that began on a
  // blocked spot or off the image are ignored too.
  if (cursor.shouldBlock(d.localPosition.x(), d.localPosition.y()) || !onImage(d.localPosition)) co_return;
  oneFingerPanActive_ = true;
  // The update that comes with the start is the start's own movement: the pointer is moved to the
  // finger below, not once more by the delta.
  panStartUpdatePending_ = d.localPosition;
  cursor.trySetRemoteWindowCoords();
  // A pan is recognized only after the finger has moved. If it landed at x 100 and is now at 110,
  // the pointer goes to 100 first, so that the press takes hold of what was under the finger and
  // not of what lies 10 further on.
  if (clock_->nowMs() - longPressTime_ < gesture_consts::kLongPressMs) {
    co_await moveTo(longPressPosition_);
    if (!self) co_return;
  }
  // In relative mode the finger only moves the pointer and presses nothing; onOneFingerPanEnd()
  // accordingly sends no release.
  if (!inputModel()->relativeMouseMode()) leftDown();
  co_await moveTo(d.localPosition);
}

QCoro::Task<> RawTouchGestureDetectorRegion::onOneFingerPanUpdate(DragUpdateDetails d) {
  if (isNotTouchBasedDevice() || !ffi_) co_return;
  if (ffi_->cursorModel()->shouldBlock(d.localPosition.x(), d.localPosition.y()) || !oneFingerPanActive_) co_return;
  // The pending position is cleared by the first update whatever it holds, so at most one update
  // is skipped, and only when it is at the very place the pan started.
  if (const auto start = std::exchange(panStartUpdatePending_, std::nullopt); start && *start == d.localPosition) co_return;
  // Relative mode sends the bare movement, while the normal mode also gives the cursor model the
  // finger's position.
  if (inputModel()->relativeMouseMode())
    co_await inputModel()->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
  else
    co_await ffi_->cursorModel()->updatePan(d.delta, d.localPosition, true);
}

void RawTouchGestureDetectorRegion::onOneFingerPanEnd() {
  // Cleared before the checks, so the flag cannot stay set after an early return and suppress the
  // press of later taps.
  oneFingerPanActive_ = false;
  if (isNotTouchBasedDevice() || !ffi_) return;
  ffi_->cursorModel()->clearRemoteWindowCoords();
  if (!inputModel()->relativeMouseMode()) leftUp();
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleUpdate(const ScaleUpdateDetails &d) {
  if (isNotTouchBasedDevice()) return;
  const int v = pinchStep(lastScale_, d.scale);
  lastScale_ = d.scale;
  // Zero steps are not sent, because onTwoFingerScaleEnd() uses 0 to mark the end of the pinch. A
  // camera session tracks the scale but sends nothing.
  if (v != 0 && !isCamera_) sendPinch(v);
}

void RawTouchGestureDetectorRegion::onTwoFingerScaleEnd() {
  if (isNotTouchBasedDevice() || isCamera_) return;
  sendPinch(0);
  // Ends the drag of a one-finger pan that became a pinch (the pan reported no end).
  leftUp();
}

void RawTouchGestureDetectorRegion::onThreeFingerVerticalDragUpdate(const DragUpdateDetails &d) {
  // A new three-finger drag starts from an empty accumulator.
  if (!inThreeFinger_) {
    inThreeFinger_ = true;
    threeFingerDragAccumulator_ = 0;
  }
  // One scroll step needs more than 4 pixels of movement. Two deltas of 3 add up to 0.75 and then
  // 1.5, which scrolls once and resets to 0; the excess is not carried over. A single delta of 40
  // also scrolls one step.
  threeFingerDragAccumulator_ += d.delta.y() / 4;
  if (threeFingerDragAccumulator_ > 1) {
    threeFingerDragAccumulator_ = 0;
    if (InputModel *input = inputModel()) run(input->scroll(1), "scroll");
  } else if (threeFingerDragAccumulator_ < -1) {
    threeFingerDragAccumulator_ = 0;
    if (InputModel *input = inputModel()) run(input->scroll(-1), "scroll");
  }
}

// Converts touch and pen events into pointer events with numbers of their own. Handled events are
// accepted and end here; all others go to the base class.
bool RawTouchGestureDetectorRegion::event(QEvent *e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto *t = static_cast<QTouchEvent *>(e);
      const PointerDeviceKind kind = gestureKindOf(t->pointingDevice());
      // A touchpad's fingers are the pointer region's (as a mouse and its gestures).
      if (kind == PointerDeviceKind::trackpad) return QWidget::event(e);
      // A sequence that does not continue a three-finger drag starts none.
      if (touchPointers_.empty() && custom_->currentState() != GestureState::threeFingerVerticalDrag) inThreeFinger_ = false;
      QWidget *w = window();
      // Besides building the event, this records the position for the next delta, so it must run
      // once per point and before the entry in lastPositions_ is erased.
      const auto make = [&](GesturePointerEvent::Type type, int pointer, const QEventPoint &p) {
        GesturePointerEvent g;
        g.type = type;
        g.pointer = pointer;
        g.kind = kind;
        g.buttons = 1;
        // From the global position: right also for an event that was not delivered by the system.
        g.localPosition = mapFromGlobal(p.globalPosition());
        g.position = w ? mapTo(w, g.localPosition) : g.localPosition;
        auto last = lastPositions_.find(pointer);
        // The first event of a pointer has no earlier position and gets a zero delta.
        g.delta = last != lastPositions_.end() ? g.position - last->second : QPointF();
        lastPositions_[pointer] = g.position;
        return g;
      };
      if (e->type() == QEvent::TouchCancel) {
        // Walks a copy, so the loop stays valid whatever the callbacks run by feed() do to the
        // map.
        for (const auto &[id, pointer] : std::map<int, int>(touchPointers_)) {
          GesturePointerEvent g;
          g.type = GesturePointerEvent::Type::cancel;
          g.pointer = pointer;
          g.kind = kind;
          // The last known position is used, as the points of the cancel event are not read.
          g.position = lastPositions_[pointer];
          feed(g);
          lastPositions_.erase(pointer);
        }
        touchPointers_.clear();
        e->accept();
        return true;
      }
      for (const QEventPoint &p : t->points()) {
        switch (p.state()) {
          case QEventPoint::State::Pressed: {
            // Qt may use a point id again for a later finger. A fresh number for each contact
            // keeps the recognizers from taking the new finger for the old one; pen contacts draw
            // from the same counter.
            const int pointer = nextPointer_++;
            touchPointers_[p.id()] = pointer;
            lastPositions_.erase(pointer);
            feed(make(GesturePointerEvent::Type::down, pointer, p));
            break;
          }
          case QEventPoint::State::Updated: {
            auto it = touchPointers_.find(p.id());
            // A point whose press was not seen here has no number and is ignored.
            if (it != touchPointers_.end()) feed(make(GesturePointerEvent::Type::move, it->second, p));
            break;
          }
          case QEventPoint::State::Released: {
            auto it = touchPointers_.find(p.id());
            if (it == touchPointers_.end()) break;
            const int pointer = it->second;
            // Removed before the up event is fed, so the map already lists just the remaining
            // fingers when the callbacks run.
            touchPointers_.erase(it);
            feed(make(GesturePointerEvent::Type::up, pointer, p));
            lastPositions_.erase(pointer);
            break;
          }
          default: break;
        }
      }
      // Taken: the system makes no mouse events of these touches.
      e->accept();
      return true;
    }
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
      auto *t = static_cast<QTabletEvent *>(e);
      QWidget *w = window();
      GesturePointerEvent g;
      g.kind = gestureKindOf(t->pointingDevice());
      g.buttons = 1;
      g.localPosition = t->position();
      g.position = w ? mapTo(w, t->position()) : t->position();
      if (e->type() == QEvent::TabletPress) {
        // A second press while the pen is already down is swallowed and keeps the current pointer
        // number.
        if (penPointer_) return true;
        penPointer_ = nextPointer_++;
        g.type = GesturePointerEvent::Type::down;
      } else if (!penPointer_) {
        e->accept();  // a hovering pen moves nothing
        return true;
      } else {
        g.type = e->type() == QEvent::TabletMove ? GesturePointerEvent::Type::move : GesturePointerEvent::Type::up;
      }
      g.pointer = *penPointer_;
      auto last = lastPositions_.find(g.pointer);
      g.delta = last != lastPositions_.end() ? g.position - last->second : QPointF();
      lastPositions_[g.pointer] = g.position;
      // Cleared before feed(), which works from the copy in `g`, so the pen is already free for a
      // new press when the callbacks run.
      if (g.type == GesturePointerEvent::Type::up) {
        lastPositions_.erase(g.pointer);
        penPointer_.reset();
      }
      feed(g);
      e->accept();
      return true;
    }
    default: break;
  }
  return QWidget::event(e);
}

void RawTouchGestureDetectorRegion::feed(const GesturePointerEvent &e) {
  switch (e.type) {
    case GesturePointerEvent::Type::down:
      // Each recognizer is offered the new pointer before the event is routed and the pointer's
      // arena entry is closed. One added later would miss both the down event and its place among
      // the competitors.
      for (GestureRecognizerBase *r : std::initializer_list<GestureRecognizerBase *>{
               tap_.get(), doubleTap_.get(), longPress_.get(), holdTap_.get(), doubleFiner_.get(), custom_.get()})
        r->addPointer(e);
      arena_.route(e);
      arena_.close(e.pointer);
      break;
    case GesturePointerEvent::Type::move: arena_.route(e); break;
    case GesturePointerEvent::Type::up:
    case GesturePointerEvent::Type::cancel:
      // The recognizers see the final event first; the sweep that ends the contest for this
      // pointer comes after it.
      arena_.route(e);
      arena_.sweep(e.pointer);
      break;
  }
}
