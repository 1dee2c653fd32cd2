#include "input_model.h"

#include <QKeyEvent>

#include "log.h"
#include "models/conn_type.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/state_model.h"

bool InputModel::setRelativeMouseMode(bool on) {
  relativeMouseMode_ = on;
  if (!on && cancelPointerLockCenter_) cancelPointerLockCenter_();
  return true;
}

bool InputModel::viewOnly() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() && ffi->ffiModel()->viewOnly;
}

// Keys go to the core with the keyboard handling of the input issue; until then a key that
// reaches the session is taken and goes nowhere else.
void InputModel::handleKeyEvent(QKeyEvent &event) { event.accept(); }

void InputModel::enterOrLeave(bool enter) {
  if (entered_ == enter) return;
  entered_ = enter;
  auto ffi = parent.lock();
  if (!ffi || ffi->connType == ConnType::viewCamera) return;
  if (isInputSourceUi(ffi->context())) return;
  try {
    PlatformFFI::of(ffi->context()).bind().sessionEnterOrLeave(ffi->sessionId, enter);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_enter_or_leave failed: ") + QString::fromUtf8(e.what()));
  }
}

void InputModel::onPointDownImage(QMouseEvent &) {}
void InputModel::onPointMoveImage(QMouseEvent &) {}
void InputModel::onPointUpImage(QMouseEvent &) {}
void InputModel::onPointHoverImage(QMouseEvent &) {}
void InputModel::onPointerPanZoomStart(QWheelEvent &) {}
void InputModel::onPointerPanZoomUpdate(QWheelEvent &) {}
void InputModel::onPointerPanZoomEnd(QWheelEvent &) {}
void InputModel::onPointerSignalImage(QWheelEvent &) {}
void InputModel::handlePointerDevicePos(const QString &, QPointF, bool, const QString &) {}
void InputModel::tryMoveEdgeOnExit(QPointF) {}
void InputModel::updateImageWidgetSize(QSize size) { imageWidgetSize_ = size; }
