/*
 * Keeps panel positions as text in local options and does the geometry that holds a panel inside
 * its window. load() turns stored text into a point and writes nothing back; update() changes the
 * point at once and restarts a delayed store(), which writes whatever point is current when it
 * fires. tryAdjust() goes through update(), while draggedPosition() only computes, so its result
 * is remembered only once passed to update().
 */
#include "models/draggable_positions.h"

#include <charconv>
#include <cmath>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "window_context.h"

namespace {

// 120 becomes "120.0" and 12.5 stays "12.5". The fixed format rules out exponents, and 400
// characters hold even the longest finite double.
QString positionNumberText(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return QString::number(v, 'g', 17);
  QString out = QString::fromLatin1(buf, int(end - buf));
  if (!out.contains(QLatin1Char('.'))) out += QStringLiteral(".0");
  return out;
}

}  // namespace

QString DraggableKeyPosition::toStoredText(QPointF pos) {
  return positionNumberText(pos.x()) + QLatin1Char(',') + positionNumberText(pos.y());
}

QPointF DraggableKeyPosition::fromStoredText(const QString &text) {
  const QPointF unset(kUnset, kUnset);
  if (text.isEmpty()) return unset;
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return unset;
  bool okX = false, okY = false;
  const double x = parts[0].trimmed().toDouble(&okX);
  const double y = parts[1].trimmed().toDouble(&okY);
  if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) {
    cv::log(QStringLiteral("Ignoring a stored panel position that is not two numbers: ") + text);
    return unset;
  }
  return {x, y};
}

// The callback holds `this`, so the object must stay at its address while the debouncer lives.
std::unique_ptr<cv::Debouncer<int>> DraggableKeyPosition::makeStoreDebouncer() {
  return std::make_unique<cv::Debouncer<int>>(std::chrono::milliseconds(kStoreDelayMs), [this](const int &) { store(); },
                                              counter_);
}

void DraggableKeyPosition::load() {
  QString text;
  try {
    if (ctx_) text = PlatformFFI::of(*ctx_).bind().getLocalUiOption(key_);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read ") + key_ + QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  // A missing context or a failed read leaves the text empty, which gives the unset position.
  pos_ = fromStoredText(text);
  if (!debouncer_) debouncer_ = makeStoreDebouncer();
}

void DraggableKeyPosition::setStoreDelayMs(int ms) {
  if (!debouncer_) debouncer_ = makeStoreDebouncer();
  debouncer_->setDelay(std::chrono::milliseconds(ms));
}

void DraggableKeyPosition::update(QPointF pos) {
  pos_ = pos;
  if (!debouncer_) debouncer_ = makeStoreDebouncer();
  // The counter only supplies a fresh value for each update; store() reads pos_ itself.
  debouncer_->setValue(++counter_);
}

// Right and bottom are corrected before left and top, so a panel larger than the window keeps its
// top left corner visible. In an 800 x 600 window, a 300 x 400 panel at 600,300 moves to 500,172.
void DraggableKeyPosition::tryAdjust(QSizeF window, double width, double height, double scale) {
  const double w = width * scale, h = height * scale;
  double x = pos_.x(), y = pos_.y();
  if (x + w > window.width()) x = window.width() - w;
  if (y + h > window.height() - kBottomMargin) y = window.height() - kBottomMargin - h;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (QPointF(x, y) != pos_) update({x, y});
}

void DraggableKeyPosition::store() {
  if (!ctx_) return;
  try {
    // The key is copied because the failure handler may run after this object is gone.
    PlatformFFI::of(*ctx_).bind().setLocalUiOption(key_, toStoredText(pos_)).onFailed([key = key_](const QException &e) {
      cv::log(QStringLiteral("Failed to store ") + key + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to store ") + key_ + QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
}

// These keys name the stored options; renaming one abandons the positions saved under it.
DraggablePositions::DraggablePositions(cv::WindowContext &ctx)
    : chat(&ctx, QStringLiteral("draggablePositionChat")),
      mobileActions(&ctx, QStringLiteral("draggablePositionMobile")),
      iOS(&ctx, QStringLiteral("draggablePositionIOS")) {}

DraggablePositions &DraggablePositions::of(cv::WindowContext &ctx) {
  auto found = ctx.registry().find<DraggablePositions>();
  if (!found) found = ctx.registry().put(std::make_shared<DraggablePositions>(ctx));
  return *found;
}

void DraggablePositions::load() {
  chat.load();
  mobileActions.load();
  iOS.load();
}

// With x 480, delta 50, panel width 300 and window width 800, the right edge would reach 830, so x
// becomes 500.
QPointF draggedPosition(QPointF pos, QPointF delta, QSizeF panel, QSizeF window) {
  double x = pos.x() + delta.x();
  if (x + panel.width() > window.width())
    x = window.width() - panel.width();
  else if (x < 0)
    x = 0;
  double y = pos.y() + delta.y();
  if (y + panel.height() > window.height())
    y = window.height() - panel.height();
  else if (y < 0)
    y = 0;
  return {x, y};
}
