// Keeps the display awake while any outgoing session page wants it and the user allows it.
#pragma once

#include <QSet>
#include <memory>

#include "keep_awake.h"

namespace cv {
class WindowContext;
}

class WakelockManager {
 public:
  // The window's instance, created on first use.
  static WakelockManager &of(cv::WindowContext &ctx);
  explicit WakelockManager(cv::WindowContext &ctx);

  // `key` is any object owned by one session page. Nothing happens while the local option
  // "keep-awake-during-outgoing-sessions" is off.
  void enable(const void *key);
  void disable(const void *key);

  bool isOn() const { return on_; }
  int keyCount() const { return static_cast<int>(keys_.size()); }
  // Tests hand in a facility of their own.
  void setKeepAwake(std::unique_ptr<cv::KeepAwake> keepAwake) { keepAwake_ = std::move(keepAwake); }

 private:
  cv::KeepAwake &keepAwake();
  cv::WindowContext &ctx_;
  QSet<const void *> keys_;
  bool on_ = false;
  std::unique_ptr<cv::KeepAwake> keepAwake_;
};
