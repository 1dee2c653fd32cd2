/*
 * Works out where the remote image lies in the local view and how it scrolls there. The size,
 * scale, offset and scroll fractions are kept as members; `state` bundles them, and the placement
 * built from it also drives the edge-scroll arithmetic. The size is refreshed only through
 * `updateSize`, so panning and centring use the size of the last view-style update. Settings are
 * read from the core by coroutines, which check after a wait that the model still exists. Pointer
 * moves either shift the offset or, with edge scrolling, change the scroll fractions, directly or
 * from a timer.
 */
#include "canvas_model.h"

#include <QPointer>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/session_options.h"

CanvasModel::CanvasModel(const QUuid &sessionId, CorvaneImpl *bind, CanvasHost *host, QObject *parent)
    : QObject(parent), sessionId_(sessionId), bind_(bind), host_(host) {
  tickTimer_.setInterval(kTickMs);
  connect(&tickTimer_, &QTimer::timeout, this, [this] { emitTick(tickClock_.elapsed()); });
}

double CanvasModel::tabBarHeight() const { return host_ && host_->fullScreen() ? 0 : kTabBarHeight; }

QSizeF CanvasModel::getSize() const {
  // Taking the insets off a view's size would count the tab bar twice.
  if (const auto view = host_ ? host_->viewAreaSize() : std::nullopt)
    return {std::max(0.0, view->width()), std::max(0.0, view->height())};
  // Without a laid-out view, an 800 by 600 window outside full screen gives 800 by 572: the
  // 28-pixel tab bar comes off the height. A window smaller than its insets gives 0.
  const QSizeF window = host_ ? host_->windowSize() : QSizeF();
  return {std::max(0.0, window.width() - leftToEdge() - rightToEdge()),
          std::max(0.0, window.height() - topToEdge() - bottomToEdge())};
}

QSizeF CanvasModel::updateSize() {
  size_ = getSize();
  return size_;
}

int CanvasModel::getDisplayWidth() const {
  const auto s = host_ ? host_->displaySize() : std::nullopt;
  return s ? s->width() : 1080;
}

int CanvasModel::getDisplayHeight() const {
  const auto s = host_ ? host_->displaySize() : std::nullopt;
  return s ? s->height() : 720;
}

CanvasState CanvasModel::state() const {
  CanvasState s;
  s.x = x_;
  s.y = y_;
  s.scale = scale_;
  s.viewSize = size_;
  s.displaySize = QSize(getDisplayWidth(), getDisplayHeight());
  s.scrollbars = imageOverflow_.value() && scrollStyle_ != ScrollStyle::scrollauto;
  s.scrollX = scrollX_;
  s.scrollY = scrollY_;
  return s;
}

// The order matters: the size must be fresh before the comparison, and `scale_` must be stored
// before the offset is computed from it.
bool CanvasModel::applyViewStyle(const QString &style, double customScale) {
  updateSize();
  const int dw = getDisplayWidth();
  const int dh = getDisplayHeight();
  const ViewStyle next{style, size_.width(), size_.height(), dw, dh};
  // The custom scale is not part of `ViewStyle`, so an equal key does not prove that it is
  // unchanged; the custom style is therefore computed again on each call.
  if (next == viewStyle_ && style != kViewStyleCustom) return false;
  if (style != viewStyle_.style) setScrollPercent(0, 0);
  viewStyle_ = next;
  devicePixelRatio_ = host_ ? host_->devicePixelRatio() : 1.0;
  const CanvasFit fit = fitCanvas(style, size_, QSize(dw, dh), devicePixelRatio_, customScale);
  scale_ = fit.scale;
  resetCanvasOffset(dw, dh);
  // A centred offset is negative exactly when the scaled image exceeds the view: 1200 pixels in a
  // view of 1000 give x = -100.
  imageOverflow_.set(x_ < 0 || y_ < 0);
  emit changed();
  return true;
}

QCoro::Task<double> CanvasModel::getSessionCustomScale(CorvaneImpl &bind, const QUuid &sessionId) {
  co_return percentToScale(co_await SessionOptions::getCustomScalePercent(bind, sessionId));
}

// A missing style leaves the geometry as it was. If the custom scale can't be read, the image is
// shown at scale factor 1.0 instead of the update being dropped.
QCoro::Task<> CanvasModel::updateViewStyle(bool refreshMousePos) {
  if (!bind_) co_return;
  QPointer<CanvasModel> self(this);
  const std::optional<QString> style = co_await bind_->sessionGetViewStyle(sessionId_);
  if (!self || !style) co_return;
  double customScale = 1.0;
  if (*style == kViewStyleCustom) {
    try {
      customScale = co_await getSessionCustomScale(*bind_, sessionId_);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Error in getSessionCustomScale: ") + errorText(e));
      customScale = 1.0;
    }
    if (!self) co_return;
  }
  applyViewStyle(*style, customScale);
  if (refreshMousePos && host_) host_->refreshMousePos();
  if (scrollStyle_ != ScrollStyle::scrollauto && (*style == kViewStyleOriginal || *style == kViewStyleCustom))
    setScrollPercent(0, 0);
}

// No stored value means scroll-auto. An unknown text throws out of the coroutine before
// `setScrollStyle`, so the present style stays.
QCoro::Task<> CanvasModel::updateScrollStyle() {
  if (!bind_) co_return;
  QPointer<CanvasModel> self(this);
  const std::optional<QString> text = co_await bind_->sessionGetScrollStyle(sessionId_);
  if (!self) co_return;
  ScrollStyle style = ScrollStyle::scrollauto;
  if (text) {
    const auto parsed = scrollStyleFromString(*text);
    if (!parsed)
      throw std::invalid_argument("Unknown ScrollStyle string value: '" + text->toStdString() + "'");
    style = *parsed;
  }
  setScrollStyle(style);
}

void CanvasModel::setScrollStyle(ScrollStyle style) {
  scrollStyle_ = style;
  if (style != ScrollStyle::scrollauto) setScrollPercent(0, 0);
  emit changed();
}

// A fraction that is NaN or infinite becomes 0, since it would spread into each position derived
// from it. The range is not limited here; `getScrollInfo` clamps when it reads.
void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

// Half the difference between view and scaled image goes on each side: 1920 remote pixels at scale
// 0.5 in a view of 1000 give (1000 - 960) / 2 = 20.
void CanvasModel::resetCanvasOffset(int displayWidth, int displayHeight) {
  x_ = (size_.width() - displayWidth * scale_) / 2;
  y_ = (size_.height() - displayHeight * scale_) / 2;
}

void CanvasModel::resetOffset() {
  resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  emit changed();
}

void CanvasModel::moveDesktopMouse(double px, double py) {
  // The size is a divisor below.
  if (size_.width() == 0 || size_.height() == 0) return;
  const double sw = getDisplayWidth() * scale_;
  const double sh = getDisplayHeight() * scale_;
  double dx = 0;
  double dy = 0;
  // The pointer's share of the view selects the same share of the image. With a view of 1000 and
  // an image of 1500, pointer positions 0, 500 and 1000 lead to offsets 0, -250 and -500, so both
  // ends can be reached. Truncation drops moves of less than a pixel, and an axis that fits is
  // left alone.
  if (sw > size_.width()) dx = std::trunc(px - sw * (px / size_.width()) - x_);
  if (sh > size_.height()) dy = std::trunc(py - sh * (py / size_.height()) - y_);
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    cv::log(QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5").arg(px).arg(py).arg(x_).arg(y_).arg(scale_));
    return;
  }
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) emit changed();
}

// The default `ViewStyle` has an empty style text, so the next named style differs from it and is
// computed anew, with the scroll position reset.
void CanvasModel::clear() {
  x_ = 0;
  y_ = 0;
  scale_ = 1;
  viewStyle_ = ViewStyle();
}

QFuture<void> CanvasModel::setCanvasConfig(CorvaneImpl &bind, const QUuid &sessionId, int currentDisplay,
                                           double xCursor, double yCursor, double xCanvas, double yCanvas,
                                           double scale) {
  nlohmann::ordered_json config;
  config["xCursor"] = xCursor;
  config["yCursor"] = yCursor;
  config["xCanvas"] = xCanvas;
  config["yCanvas"] = yCanvas;
  config["scale"] = scale;
  config["currentDisplay"] = currentDisplay;
  return bind.sessionSetUiOption(sessionId, QStringLiteral("canvas"), QString::fromStdString(config.dump()));
}

// ---- Edge scrolling ----

QCoro::Task<> CanvasModel::initializeEdgeScrollEdgeThickness() {
  if (!bind_) co_return;
  QPointer<CanvasModel> self(this);
  const std::optional<int32_t> value = co_await bind_->sessionGetEdgeScrollEdgeThickness(sessionId_);
  // `self` is tested first because the assignment writes to the model. Without a value the present
  // thickness stays.
  if (self && value) edgeScrollEdgeThickness = *value;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int pixels) {
  edgeScrollEdgeThickness = pixels;
  emit changed();
}

void CanvasModel::disableEdgeScroll() {
  edgeScrollState = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

// Turns the stored fractions of the content into pixels. Content 2000 in a view of 800 has maximum
// 1200; fraction 0.5 gives position 1000, and 0.7 would give 1400 but is held at 1200. An axis
// that does not scroll returns zeros.
std::pair<CanvasModel::ScrollAxis, CanvasModel::ScrollAxis> CanvasModel::getScrollInfo() const {
  const ImagePlacement p = placement();
  const CanvasState s = state();
  const auto axis = [](bool scrolls, double content, double view, double fraction) {
    ScrollAxis a;
    a.attached = scrolls;
    if (!scrolls) return a;
    a.maximum = std::max(0.0, content - view);
    a.position = std::clamp(fraction * content, 0.0, a.maximum);
    return a;
  };
  return {axis(p.horizontalScroll, p.contentSize.width(), s.viewSize.width(), scrollX_),
          axis(p.verticalScroll, p.contentSize.height(), s.viewSize.height(), scrollY_)};
}

QCoro::Task<> CanvasModel::edgeScrollMouse(double x, double y) {
  if (edgeScrollState == EdgeScrollState::inactive) co_return;
  const double w = size_.width(), h = size_.height();
  if (w == 0 || h == 0) co_return;
  const auto [hx, vy] = getScrollInfo();
  if (!hx.attached && !vy.attached) co_return;
  const double t = edgeScrollEdgeThickness;
  if (edgeScrollState == EdgeScrollState::armed) {
    // Scrolling starts only after the pointer has reached the inner area, so entering the view
    // across an edge does not scroll at once.
    if (!(t <= x && x < w - t && t <= y && y < h - t)) co_return;
    edgeScrollState = EdgeScrollState::active;
  }
  // Signed depth into the edge zone. With thickness 100 and size 800, position 30 gives -70, 750
  // gives 50 and 400 gives 0.
  const auto depth = [t](double v, double size) { return v < t ? v - t : v >= size - t ? v - (size - t) : 0.0; };
  // Limits the step to what is left to scroll, so at the end of the content it becomes 0, as it
  // does on an unattached axis.
  const auto clampInto = [](double v, const ScrollAxis &a) { return std::clamp(v, -a.position, a.maximum - a.position); };
  const QPointF v(clampInto(depth(x, w), hx), clampInto(depth(y, h), vy));
  if (v.x() == 0 && v.y() == 0) {
    stopEdgeScrollFallback();
    co_return;
  }
  // The pointer goes back by the scroll, half a pixel further so that it leaves no gap.
  const auto push = [](double c) {
    const double m = -c;
    // Rounds away from zero: a scroll of -70 pushes the pointer by 71, a scroll of 50 by -51.
    return m == 0 ? 0 : static_cast<int>(std::lround(m + 0.5 * (m > 0 ? 1 : -1)));
  };
  if (bumpMouseAvailable && bumpMouse) {
    QPointer<CanvasModel> self(this);
    const bool moved = co_await bumpMouse(push(v.x()), push(v.y()));
    if (!self) co_return;
    if (moved) {
      performEdgeScroll(v);
      co_return;
    }
  }
  // Once a bump is refused or no hook is set, later moves go straight to the ticker; this class
  // does not set the flag back.
  bumpMouseAvailable = false;
  velocity_ = v;
  startEdgeScrollFallback();
}

// Adds the step in pixels and stores the result as a fraction again: position 1000 plus 50 in
// content of 2000 becomes 0.525.
void CanvasModel::performEdgeScroll(QPointF v) {
  const auto [hx, vy] = getScrollInfo();
  const ImagePlacement p = placement();
  const double nx = std::clamp(hx.position + v.x(), 0.0, hx.maximum);
  const double ny = std::clamp(vy.position + v.y(), 0.0, vy.maximum);
  if (hx.attached && p.contentSize.width() > 0) scrollX_ = nx / p.contentSize.width();
  if (vy.attached && p.contentSize.height() > 0) scrollY_ = ny / p.contentSize.height();
  emit changed();
}

void CanvasModel::startEdgeScrollFallback() {
  // Further pointer moves only change `velocity_`; restarting the clock here would break the
  // elapsed times that `emitTick` subtracts.
  if (tickTimer_.isActive()) return;
  firstTick_ = true;
  tickClock_.start();
  tickTimer_.start();
}

void CanvasModel::emitTick(qint64 elapsedMs) {
  // The first tick only sets the time base, as there is no earlier tick to measure from.
  if (firstTick_) {
    lastElapsed_ = elapsedMs;
    firstTick_ = false;
    return;
  }
  const qint64 ms = elapsedMs - lastElapsed_;
  // The step grows with the time passed, so a late tick catches up. After 16 ms the factor is
  // 0.096, and a velocity of -70 scrolls by about -6.7 pixels.
  performEdgeScroll(velocity_ * (ms * 0.1 / 16.666666666666668));
  lastElapsed_ = elapsedMs;
}
