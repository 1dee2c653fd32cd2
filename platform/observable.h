// A single observable value: listeners hear of changes only, and a binding ends with its context.
#pragma once

#include <QObject>
#include <functional>
#include <utility>

namespace cv {

class ObservableNotifier : public QObject {
  Q_OBJECT
 signals:
  void changed();
};

template <typename T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable &) = delete;
  Observable &operator=(const Observable &) = delete;

  const T &value() const { return value_; }
  const T &operator()() const { return value_; }

  // Returns true when the value changed (and listeners were told).
  bool set(T v) {
    if (value_ == v) return false;
    value_ = std::move(v);
    emit notifier_.changed();
    return true;
  }

  // Calls `callback(newValue)` on every change until `context` is destroyed.
  QMetaObject::Connection bind(QObject *context, std::function<void(const T &)> callback) {
    return QObject::connect(&notifier_, &ObservableNotifier::changed, context,
                            [this, cb = std::move(callback)] { cb(value_); });
  }

  ObservableNotifier *notifier() { return &notifier_; }

 private:
  T value_{};
  ObservableNotifier notifier_;
};

}  // namespace cv
