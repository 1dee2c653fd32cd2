// Input forwarding of a session: keyboard, mouse, wheel, trackpad and relative mouse mode.
#pragma once

#include <QObject>
#include <memory>
#include <qcoro/qcorotask.h>

class FFI;

class InputModel : public QObject {
  Q_OBJECT
 public:
  explicit InputModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;

  QCoro::Task<> updateTrackpadSpeed() { co_return; }
  QCoro::Task<> updateKeyboardMode() { co_return; }
  void resetModifiers() {}
  void disposeRelativeMouseMode() {}
  bool relativeMouseMode() const { return relativeMouseMode_; }
  // Answers whether the mode is now as asked.
  bool setRelativeMouseMode(bool on) {
    relativeMouseMode_ = on;
    return true;
  }
  void exitRelativeMouseModeWithKeyRelease() { relativeMouseMode_ = false; }
  void updatePointerLockCenter() {}

 private:
  bool relativeMouseMode_ = false;
};
