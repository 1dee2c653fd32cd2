// A debounced value: setting a value different from the last one restarts a single-shot delay;
// when the delay passes without a further change the callback receives the value. Setting the
// value it already holds does nothing. After cancel() nothing more is delivered until the next
// change. The timer is owned by the debouncer, so destroying it drops a pending delivery.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace cv {

template <typename T>
class ValueDebouncer {
 public:
  ValueDebouncer(int delayMs, T initial, std::function<void(const T &)> onChanged)
      : value_(std::move(initial)), onChanged_(std::move(onChanged)) {
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (onChanged_) onChanged_(value_);
    });
  }
  ValueDebouncer(const ValueDebouncer &) = delete;
  ValueDebouncer &operator=(const ValueDebouncer &) = delete;

  const T &value() const { return value_; }
  // A different value restarts the delay; the same value changes nothing.
  void setValue(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    timer_.start();
  }
  // Takes `v` as the value held without delivering it (and drops a pending delivery).
  void reset(T v) {
    timer_.stop();
    value_ = std::move(v);
  }
  void cancel() { timer_.stop(); }
  bool pending() const { return timer_.isActive(); }
  int delayMs() const { return timer_.interval(); }
  void setDelayMs(int ms) { timer_.setInterval(ms); }

 private:
  T value_;
  std::function<void(const T &)> onChanged_;
  QTimer timer_;
};

}  // namespace cv
