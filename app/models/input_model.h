// Input forwarding of a session: keyboard, mouse, wheel, trackpad and relative mouse mode. The
// page's input regions hand everything they receive to this model; the regions decide nothing.
#pragma once

#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class FFI;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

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
  // Answers whether the mode is now as asked. Turning it off cancels the page's pending
  // pointer-lock centre update.
  bool setRelativeMouseMode(bool on);
  void exitRelativeMouseModeWithKeyRelease() { setRelativeMouseMode(false); }
  void updatePointerLockCenter() {}

  // Whether the session only watches (no input goes to the peer).
  bool viewOnly() const;

  // ---- Keyboard ----
  // Every key that reaches the page's focus node; the caller counts it as handled.
  virtual void handleKeyEvent(QKeyEvent &event);
  // The pointer entered (true) or left (false) the remote image, or the page's focus node gained
  // or lost the keyboard. Unless keys are forwarded by the application ("Input source 2") the core
  // is told, once per change.
  virtual void enterOrLeave(bool enter);

  // ---- Pointer over the remote image ----
  virtual void onPointDownImage(QMouseEvent &event);
  virtual void onPointMoveImage(QMouseEvent &event);
  virtual void onPointUpImage(QMouseEvent &event);
  virtual void onPointHoverImage(QMouseEvent &event);
  virtual void onPointerPanZoomStart(QWheelEvent &event);
  virtual void onPointerPanZoomUpdate(QWheelEvent &event);
  virtual void onPointerPanZoomEnd(QWheelEvent &event);
  virtual void onPointerSignalImage(QWheelEvent &event);
  // A pointer position of a camera view (kind "mouse"; `isMove` for hover moves).
  virtual void handlePointerDevicePos(const QString &kind, QPointF pos, bool isMove, const QString &evtType);
  // The pointer left the image at `pos`: the remote pointer goes to the display's edge there.
  virtual void tryMoveEdgeOnExit(QPointF pos);
  // The size of the widget that shows the remote image.
  virtual void updateImageWidgetSize(QSize size);
  QSize imageWidgetSize() const { return imageWidgetSize_; }

  // The page's routine that cancels its pending pointer-lock centre update.
  void setPointerLockCenterCanceller(std::function<void()> cancel) { cancelPointerLockCenter_ = std::move(cancel); }
  void clearPointerLockCenterCanceller() { cancelPointerLockCenter_ = nullptr; }

 private:
  bool relativeMouseMode_ = false;
  bool entered_ = false;
  QSize imageWidgetSize_;
  std::function<void()> cancelPointerLockCenter_;
};
