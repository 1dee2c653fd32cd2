// The logic behind a session's custom-scale control: a slider position from 0 to 1 maps to a zoom
// percentage from 5 to 1000 (the first third covers 5..100, the rest 100..1000, snapping to 100
// near the third), changes show at once and reach the session 300 ms after the last one.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "debouncer.h"

class FFI;

class CustomScaleControls : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMinPercent = 5;
  static constexpr int kMaxPercent = 1000;
  static constexpr int kApplyDelayMs = 300;
  static constexpr double kSnapDistance = 0.006;

  // `onScaleChanged` hears every shown change and, once more, every applied one.
  CustomScaleControls(std::weak_ptr<FFI> ffi, std::function<void(int)> onScaleChanged = {});
  ~CustomScaleControls() override;

  int scaleValue() const { return scaleValue_; }
  double sliderPos() const { return sliderPos_; }

  // Reads the session's stored percentage; it becomes the shown value, the slider position and
  // the value the debouncer holds, so a first change back to 100 % is applied too.
  QCoro::Task<> init();
  void onSliderChanged(double value);
  void nudgeScale(int delta);
  // Clamps, shows, stores "custom_scale_percent", switches the view style to "custom" when needed
  // and lets the canvas re-apply it.
  QCoro::Task<> applyScale(int percent);
  // Drops a pending apply.
  void dispose();
  void setApplyDelayMs(int ms) { debouncer_.setDelay(std::chrono::milliseconds(ms)); }
  bool applyPending() const { return debouncer_.pending(); }

  static double mapPercentToPos(int percent);
  static int mapPosToPercent(double pos);
  static double snapNormalizedPos(double pos);

 signals:
  // The shown percentage or slider position changed.
  void changed();

 private:
  void show(int percent, double pos);

  std::weak_ptr<FFI> ffi_;
  std::function<void(int)> onScaleChanged_;
  int scaleValue_ = 100;
  double sliderPos_ = 0.0;
  cv::Debouncer<int> debouncer_;
  bool disposed_ = false;
};
