// A value that reports itself once it has stayed unchanged for a delay: every new value restarts
// the wait, a value equal to the current one changes nothing, and `cancel` drops a pending report.
// The timer runs on the thread that made the debouncer (the window's event loop).
#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace cv {

template <typename T>
class Debouncer {
 public:
  using Callback = std::function<void(const T &)>;

  Debouncer(std::chrono::milliseconds delay, Callback onValue, T initial = T{})
      : value_(std::move(initial)), onValue_(std::move(onValue)), timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    timer_->setInterval(delay);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
      if (onValue_) onValue_(value_);
    });
  }
  Debouncer(const Debouncer &) = delete;
  Debouncer &operator=(const Debouncer &) = delete;

  const T &value() const { return value_; }
  // A different value restarts the wait; an equal one is ignored (a running wait goes on).
  void setValue(T v) {
    if (v == value_) return;
    value_ = std::move(v);
    timer_->start();
  }
  void cancel() { timer_->stop(); }
  bool pending() const { return timer_->isActive(); }
  // Applies from the next restart on; tests shorten it.
  void setDelay(std::chrono::milliseconds delay) { timer_->setInterval(delay); }
  std::chrono::milliseconds delay() const { return std::chrono::milliseconds(timer_->interval()); }

 private:
  T value_;
  Callback onValue_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace cv
