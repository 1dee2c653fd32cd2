// Remembered positions of the floating panels over a session page (the chat window, the Android
// navigation bar): one object per window, each position kept in a UI-only local option as "x,y"
// and written 500 ms after the last change, so a drag writes once.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

#include "debouncer.h"

namespace cv {
class WindowContext;
}

class DraggableKeyPosition {
 public:
  static constexpr double kUnset = -999999;
  static constexpr int kStoreDelayMs = 500;
  // Space kept free at the window's bottom when a panel is pulled back inside.
  static constexpr double kBottomMargin = 28;

  DraggableKeyPosition(cv::WindowContext *ctx, QString key) : ctx_(ctx), key_(std::move(key)) {}

  const QString &key() const { return key_; }
  QPointF pos() const { return pos_; }
  bool isInvalid() const { return pos_ == QPointF(kUnset, kUnset); }

  // Reads the stored text and sets up the store debouncer.
  void load();
  // Sets the position; the store follows 500 ms after the last update.
  void update(QPointF pos);
  // Keeps a panel of width x height (times scale) inside a window of `window` size, 28 px free at
  // the bottom; a changed position is updated.
  void tryAdjust(QSizeF window, double width, double height, double scale);
  // Whether a store waits for its delay.
  bool storePending() const { return debouncer_ && debouncer_->pending(); }
  void setStoreDelayMs(int ms);

  // The stored form: "x,y", each the shortest decimal text that reads back as the same number, a
  // whole number keeping ".0".
  static QString toStoredText(QPointF pos);
  // Unset for an empty text, a text that does not split into exactly two parts at commas, or a
  // part that is not a finite number (the last one logged).
  static QPointF fromStoredText(const QString &text);

 private:
  void store();
  std::unique_ptr<cv::Debouncer<int>> makeStoreDebouncer();

  cv::WindowContext *ctx_;
  QString key_;
  QPointF pos_{kUnset, kUnset};
  int counter_ = 0;
  std::unique_ptr<cv::Debouncer<int>> debouncer_;
};

// The window's three positions.
class DraggablePositions {
 public:
  explicit DraggablePositions(cv::WindowContext &ctx);
  // The window's instance, made on first use.
  static DraggablePositions &of(cv::WindowContext &ctx);

  DraggableKeyPosition chat;
  DraggableKeyPosition mobileActions;
  DraggableKeyPosition iOS;  // kept for the shared stores; no panel uses it here

  void load();
};

// Where a dragged panel goes: the delta added, kept inside the window (no bottom margin while
// dragging).
QPointF draggedPosition(QPointF pos, QPointF delta, QSizeF panel, QSizeF window);
