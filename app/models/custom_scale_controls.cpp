/*
 * Links a slider position with a zoom percentage and carries the chosen value to the session. A
 * slider move or a nudge is shown and reported at once, then handed to the debouncer, which runs
 * applyScale after the delay. applyScale writes the percentage and the view style to the session
 * and has the canvas update. The control or the session may go during a wait, so the coroutines
 * check before they use either again.
 */
#include "models/custom_scale_controls.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "generated_bridge.h"
#include "log.h"
#include "models/canvas_geometry.h"
#include "models/canvas_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_options.h"

CustomScaleControls::CustomScaleControls(std::weak_ptr<FFI> ffi, std::function<void(int)> onScaleChanged)
    : ffi_(std::move(ffi)),
      onScaleChanged_(std::move(onScaleChanged)),
      debouncer_(std::chrono::milliseconds(kApplyDelayMs), [this](const int &p) { applyScale(p); }, 100) {}

// The debouncer's callback holds this, so a pending one must not fire after destruction.
CustomScaleControls::~CustomScaleControls() { debouncer_.cancel(); }

double CustomScaleControls::mapPercentToPos(int percent) {
  const int p = std::clamp(percent, kMinPercent, kMaxPercent);
  // 550 gives 1/3 + 450/900 * 2/3 = 2/3; 100 takes the line below and gives 1/3.
  if (p > 100) return 1.0 / 3.0 + (p - 100) / 900.0 * (2.0 / 3.0);
  return (p - 5) / 95.0 * (1.0 / 3.0);
}

int CustomScaleControls::mapPosToPercent(double x) {
  if (!(x > 0)) return kMinPercent;  // also NaN
  if (x >= 1) return kMaxPercent;
  const double third = 1.0 / 3.0;
  // 0.5 gives 100 + 0.25 * 900 = 325. Exactly a third takes the lower branch and gives 5 + 95 =
  // 100.
  const double v = x > third ? 100 + (x - third) / (2.0 / 3.0) * 900 : 5 + x / third * 95;
  return std::clamp(int(std::round(v)), kMinPercent, kMaxPercent);
}

double CustomScaleControls::snapNormalizedPos(double x) {
  // 0.33 snaps to the third, so to 100 %; 0.34 is 0.0067 away and stays at 109 %.
  if (std::abs(x - 1.0 / 3.0) <= kSnapDistance) return 1.0 / 3.0;
  if (x < 0) return 0;
  if (x > 1) return 1;
  return x;
}

void CustomScaleControls::show(int percent, double pos) {
  scaleValue_ = percent;
  sliderPos_ = pos;
  emit changed();
}

QCoro::Task<> CustomScaleControls::init() {
  QPointer<CustomScaleControls> self(this);
  auto ffi = ffi_.lock();
  if (!ffi) co_return;
  try {
    const int stored = co_await SessionOptions::getCustomScalePercent(PlatformFFI::of(ffi->context()).bind(), ffi->sessionId);
    if (!self || disposed_) co_return;
    debouncer_.reset(stored);
    show(stored, mapPercentToPos(stored));
  } catch (...) {
    cv::log(QStringLiteral("[CustomScale] Failed to get initial value: ") + errorText(std::current_exception()));
  }
}

void CustomScaleControls::onSliderChanged(double value) {
  const double pos = snapNormalizedPos(value);
  const int percent = mapPosToPercent(pos);
  if (percent == scaleValue_ && pos == sliderPos_) return;
  show(percent, pos);
  if (onScaleChanged_) onScaleChanged_(percent);
  debouncer_.setValue(percent);
}

void CustomScaleControls::nudgeScale(int delta) {
  const int percent = std::clamp(scaleValue_ + delta, kMinPercent, kMaxPercent);
  // A nudge places the slider from the percentage: 995 + 10 is held at 1000, which is position 1.
  show(percent, mapPercentToPos(percent));
  if (onScaleChanged_) onScaleChanged_(percent);
  debouncer_.setValue(percent);
}

QCoro::Task<> CustomScaleControls::applyScale(int percent) {
  QPointer<CustomScaleControls> self(this);
  const int p = std::clamp(percent, kMinPercent, kMaxPercent);
  show(p, sliderPos_);
  // The control may go while the apply waits: only locals are used after a wait.
  const std::weak_ptr<FFI> weak = ffi_;
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const QUuid sid = ffi->sessionId;
  // From here each step takes the session anew through weak; session() throws when it is gone,
  // which ends the sequence in the catch below.
  ffi.reset();
  try {
    const auto session = [&weak] {
      auto f = weak.lock();
      if (!f) throw std::runtime_error("the session is gone");
      return f;
    };
    // Stored before the style is set and re-applied, so the percentage is in place by then.
    co_await PlatformFFI::of(session()->context()).bind().sessionSetUiOption(sid, QStringLiteral("custom_scale_percent"),
                                                                            QString::number(p));
    const auto style = co_await PlatformFFI::of(session()->context()).bind().sessionGetViewStyle(sid);
    if (style.value_or(QString()) != QLatin1String("custom"))
      co_await PlatformFFI::of(session()->context()).bind().sessionSetViewStyle(sid, QStringLiteral("custom"));
    co_await session()->canvasModel()->updateViewStyle();
    if (self && self->onScaleChanged_) self->onScaleChanged_(p);
  } catch (...) {
    cv::log(QStringLiteral("[CustomScale] Apply failed: ") + errorText(std::current_exception()));
  }
}

void CustomScaleControls::dispose() {
  // init reads this after its wait, so a stored value that arrives late is not shown.
  disposed_ = true;
  debouncer_.cancel();
}
