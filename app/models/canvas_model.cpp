#include "canvas_model.h"

#include <QPointer>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"

CanvasModel::CanvasModel(const QUuid &sessionId, CorvaneImpl *bind, CanvasHost *host, QObject *parent)
    : QObject(parent), sessionId_(sessionId), bind_(bind), host_(host) {}

double CanvasModel::tabBarHeight() const { return host_ && host_->fullScreen() ? 0 : kTabBarHeight; }

QSizeF CanvasModel::getSize() const {
  // Taking the insets off a view's size would count the tab bar twice.
  if (const auto view = host_ ? host_->viewAreaSize() : std::nullopt)
    return {std::max(0.0, view->width()), std::max(0.0, view->height())};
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

bool CanvasModel::applyViewStyle(const QString &style, double customScale) {
  updateSize();
  const int dw = getDisplayWidth();
  const int dh = getDisplayHeight();
  const ViewStyle next{style, size_.width(), size_.height(), dw, dh};
  if (next == viewStyle_ && style != kViewStyleCustom) return false;
  if (style != viewStyle_.style) setScrollPercent(0, 0);
  viewStyle_ = next;
  devicePixelRatio_ = host_ ? host_->devicePixelRatio() : 1.0;
  const CanvasFit fit = fitCanvas(style, size_, QSize(dw, dh), devicePixelRatio_, customScale);
  scale_ = fit.scale;
  resetCanvasOffset(dw, dh);
  imageOverflow_.set(x_ < 0 || y_ < 0);
  emit changed();
  return true;
}

QCoro::Task<double> CanvasModel::getSessionCustomScale(CorvaneImpl &bind, const QUuid &sessionId) {
  const std::optional<QString> text = co_await bind.sessionGetUiOption(sessionId, QStringLiteral("custom_scale_percent"));
  co_return percentToScale(parseCustomScalePercent(text));
}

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

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

void CanvasModel::resetCanvasOffset(int displayWidth, int displayHeight) {
  x_ = (size_.width() - displayWidth * scale_) / 2;
  y_ = (size_.height() - displayHeight * scale_) / 2;
}

void CanvasModel::resetOffset() {
  resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  emit changed();
}

void CanvasModel::moveDesktopMouse(double px, double py) {
  if (size_.width() == 0 || size_.height() == 0) return;
  const double sw = getDisplayWidth() * scale_;
  const double sh = getDisplayHeight() * scale_;
  double dx = 0;
  double dy = 0;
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
