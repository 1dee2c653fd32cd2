// The trackpad-speed control: a slider from 10 to 1000 % (steps of 10) beside a number field and
// "%". Its users decide through the callbacks when a speed is applied: the settings page stores
// the settled value (onDebouncer), the session dialog keeps the text and saves it itself
// (onChanged, onSubmitted).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "observable.h"
#include "debouncer.h"

class QLineEdit;
class QSlider;

class TrackpadSpeedWidget : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMin = 10;
  static constexpr int kMax = 1000;
  static constexpr int kStep = 10;
  static constexpr int kDebounceMs = 1000;

  struct Callbacks {
    std::function<void(int)> onDebouncer;
    std::function<void(const QString &)> onChanged;
    std::function<void(const QString &)> onSubmitted;
  };

  TrackpadSpeedWidget(std::shared_ptr<cv::Observable<int>> value, Callbacks callbacks, QWidget *parent = nullptr);

  // A speed from the slider or a submitted text: limited to 10..1000, shown in the field, handed
  // to the debouncer (when onDebouncer is set), then the field's text to onChanged.
  void updateValue(int speed);
  // Each edit of the field: onChanged first; a whole number from 10 to 1000 becomes the value
  // (the slider follows) but is not stored.
  void updateTextValue(const QString &text);
  // Enter in the field: onSubmitted alone when set; otherwise, without onChanged, a whole number
  // is applied through updateValue.
  void submitTextValue(const QString &text);

  QSlider *slider() const { return slider_; }
  QLineEdit *field() const { return field_; }
  cv::Debouncer<int> &debouncer() { return debouncer_; }

  // A whole number (optional sign and surrounding blanks allowed), or none.
  static std::optional<int> parseSpeed(const QString &text);

 private:
  void refresh();

  std::shared_ptr<cv::Observable<int>> value_;
  Callbacks callbacks_;
  cv::Debouncer<int> debouncer_;
  QSlider *slider_ = nullptr;
  QLineEdit *field_ = nullptr;
};
