#include "input_model.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "key_usage.h"
#include "log.h"
#include "models/conn_type.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/state_model.h"
#include "models/task_helpers.h"

namespace {

// The release slot of a modifier key: the logical key decides, the physical key tells the side.
std::optional<ModifierSlot> modifierSlot(int qtKey, uint16_t usage) {
  switch (qtKey) {
    case Qt::Key_Shift: return usage == 0xE5 ? ModifierSlot::shiftRight : ModifierSlot::shiftLeft;
    case Qt::Key_Control: return usage == 0xE4 ? ModifierSlot::controlRight : ModifierSlot::controlLeft;
    case Qt::Key_Alt: return usage == 0xE6 ? ModifierSlot::altRight : ModifierSlot::altLeft;
    case Qt::Key_AltGr: return ModifierSlot::altRight;
    case Qt::Key_Meta: return usage == 0xE7 ? ModifierSlot::metaRight : ModifierSlot::metaLeft;
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return ModifierSlot::super;
    default: return std::nullopt;
  }
}

}  // namespace

void ToReleaseKeys::release(const std::function<void(const KeyInput &)> &handler) const {
  // A copy: the handler empties slots while this walks them.
  const auto filled = slots_;
  for (const auto &slot : filled)
    if (slot) handler(*slot);
}

InputModel::InputModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

QUuid InputModel::sessionId() const {
  auto ffi = parent.lock();
  return ffi ? ffi->sessionId : QUuid();
}

bool InputModel::setRelativeMouseMode(bool on) {
  relativeMouseMode_ = on;
  if (!on && cancelPointerLockCenter_) cancelPointerLockCenter_();
  return true;
}

bool InputModel::viewOnly() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() && ffi->ffiModel()->viewOnly;
}

bool InputModel::keyboardPerm() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() && ffi->ffiModel()->keyboard();
}

bool InputModel::isCamera() const {
  auto ffi = parent.lock();
  return ffi && ffi->connType == ConnType::viewCamera;
}

QCoro::Task<> InputModel::updateTrackpadSpeed() {
  QPointer<InputModel> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  const auto speed = co_await PlatformFFI::of(ffi->context()).bind().sessionGetTrackpadSpeed(ffi->sessionId);
  if (!self) co_return;
  trackpadSpeed = speed && *speed >= 10 && *speed <= 1000 ? *speed : 100;
  trackpadSpeedFactor = trackpadSpeed / 100.0;
}

QCoro::Task<> InputModel::updateKeyboardMode() {
  QPointer<InputModel> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  const auto mode = co_await PlatformFFI::of(ffi->context()).bind().sessionGetKeyboardMode(ffi->sessionId);
  if (!self) co_return;
  keyboardMode = mode.value_or(QStringLiteral("legacy"));
}

void InputModel::resetModifiers() { shift = ctrl = alt = command = false; }

// ---- Keyboard ----

void InputModel::handleKeyEvent(QKeyEvent &event) {
  event.accept();
  KeyInput key;
  key.type = event.type() == QEvent::KeyRelease ? KeyInput::Type::up
             : event.isAutoRepeat()             ? KeyInput::Type::repeat
                                                : KeyInput::Type::down;
  key.autoRepeat = event.isAutoRepeat();
  key.scanCode = event.nativeScanCode();
  key.qtKey = event.key();
  if (key.type != KeyInput::Type::up) key.text = event.text();
  key.timestamp = event.timestamp();
  takeKey(key);
}

void InputModel::takeKey(const KeyInput &key) {
  if (pendingRelease_) {
    if (key.type != KeyInput::Type::up && key.scanCode == pendingRelease_->scanCode &&
        key.timestamp == pendingRelease_->timestamp) {
      pendingRelease_.reset();
      KeyInput repeat = key;
      repeat.type = KeyInput::Type::repeat;
      handleKey(repeat);
      return;
    }
    flushPendingRelease();
  }
  // Only a key-up of the window system (it has a time stamp) can be half of such a pair.
  if (key.type == KeyInput::Type::up && !key.autoRepeat && key.timestamp != 0 && pressed_.contains(key.scanCode)) {
    pendingRelease_ = key;
    QPointer<InputModel> self(this);
    QTimer::singleShot(kRepeatPairWaitMs, this, [self] {
      if (self) self->flushPendingRelease();
    });
    return;
  }
  handleKey(key);
}

void InputModel::flushPendingRelease() {
  if (!pendingRelease_) return;
  const KeyInput key = *pendingRelease_;
  pendingRelease_.reset();
  handleKey(key);
}

void InputModel::handleKey(const KeyInput &key) {
  // The release half of an auto-repeat pair: the key stays down, the press goes as a repeat.
  if (key.type == KeyInput::Type::up && key.autoRepeat) return;
  auto ffi = parent.lock();
  if (!ffi || !ffi->ffiModel()) return;
  if (ffi->ffiModel()->viewOnly) return;
  if (ffi->connType == ConnType::viewCamera) return;
  if (!isInputSourceUi(ffi->context())) return;

  uint16_t usage = 0;
  std::optional<ModifierSlot> slot;
  if (key.type == KeyInput::Type::up) {
    // The usage its key-down sent, whatever the key reports by now; nothing when it never went down.
    auto it = pressed_.constFind(key.scanCode);
    if (it == pressed_.constEnd()) return;
    usage = it->usage;
    slot = it->slot;
  } else {
    const auto found = cv::usbHidFromNativeScanCode(key.scanCode);
    if (!found) {
      cv::log(QStringLiteral("[InputModel] key with unknown scan code ") + QString::number(key.scanCode) +
              QStringLiteral(" not sent"));
      return;
    }
    usage = *found;
    slot = modifierSlot(key.qtKey, usage);
  }
  if (usage == kLeftGui || usage == kRightGui) return;

  switch (key.type) {
    case KeyInput::Type::up:
      if (slot) handleKeyUpEventModifiers(*slot);
      pressed_.remove(key.scanCode);
      pressOrder_.removeOne(key.scanCode);
      break;
    case KeyInput::Type::down:
      if (slot) handleKeyDownEventModifiers(key, *slot);
      [[fallthrough]];
    case KeyInput::Type::repeat:
      // A repeat of a key whose press came before the view had the keyboard is kept too, so
      // that its release reaches the peer.
      if (!pressed_.contains(key.scanCode)) pressOrder_.append(key.scanCode);
      pressed_.insert(key.scanCode, Pressed{usage, slot});
      break;
  }
  newKeyboardMode(key.text, usage, key.type != KeyInput::Type::up);
}

bool &InputModel::flagOf(ModifierSlot slot) {
  switch (slot) {
    case ModifierSlot::shiftLeft:
    case ModifierSlot::shiftRight: return shift;
    case ModifierSlot::controlLeft:
    case ModifierSlot::controlRight: return ctrl;
    case ModifierSlot::altLeft:
    case ModifierSlot::altRight: return alt;
    default: return command;
  }
}

void InputModel::handleKeyDownEventModifiers(const KeyInput &key, ModifierSlot slot) {
  flagOf(slot) = true;
  KeyInput up = key;
  up.type = KeyInput::Type::up;
  up.text.clear();
  up.autoRepeat = false;
  toReleaseKeys.set(slot, up);
}

void InputModel::handleKeyUpEventModifiers(ModifierSlot slot) {
  // The flag is shared by the left and right key: releasing either clears it.
  flagOf(slot) = false;
  toReleaseKeys.clear(slot);
}

int InputModel::buildLockModes() const {
  const cv::LockKeys locks = lockKeys ? lockKeys() : cv::LockKeys{};
  return (locks.capsLock ? 2 : 0) | (locks.numLock ? 4 : 0) | (locks.scrollLock ? 8 : 0);
}

void InputModel::newKeyboardMode(const QString &character, int usbHid, bool down) {
  auto ffi = parent.lock();
  if (!ffi) return;
  try {
    forgetLoggedQuick(PlatformFFI::of(ffi->context())
                          .bind()
                          .sessionHandleUiKeyEvent(ffi->sessionId, character, usbHid & 0xFFFF, buildLockModes(), down),
                      "session_handle_ui_key_event");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_handle_ui_key_event failed: ") + QString::fromUtf8(e.what()));
  }
}

QList<uint16_t> InputModel::keysDown() const {
  QList<uint16_t> out;
  for (uint32_t code : pressOrder_) out.append(pressed_.value(code).usage);
  return out;
}

void InputModel::releaseAllKeys() {
  toReleaseKeys.release([this](const KeyInput &k) { handleKey(k); });
  const QList<uint32_t> rest = pressOrder_;
  for (uint32_t code : rest) {
    KeyInput up;
    up.type = KeyInput::Type::up;
    up.scanCode = code;
    handleKey(up);
  }
}

QCoro::Task<> InputModel::tapHidKey(int usage) {
  QPointer<InputModel> self(this);
  const QString uiKey = QStringLiteral("ui_key");
  newKeyboardMode(uiKey, usage, true);
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(tapPauseMs);
  co_await timer;
  if (!self) co_return;
  newKeyboardMode(uiKey, usage, false);
}

void InputModel::enterOrLeave(bool enter) {
  flushPendingRelease();
  // The held modifiers go up on the peer; on leave every other key still down too.
  if (enter)
    toReleaseKeys.release([this](const KeyInput &k) { handleKey(k); });
  else
    releaseAllKeys();
  if (!enter) resetModifiers();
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

// ---- Mouse messages ----

void InputModel::sendMouseText(const QString &msg) {
  auto ffi = parent.lock();
  if (!ffi) return;
  try {
    forgetLoggedQuick(PlatformFFI::of(ffi->context()).bind().sessionSendMouse(ffi->sessionId, msg),
                      "session_send_mouse");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_send_mouse failed: ") + QString::fromUtf8(e.what()));
  }
}

void InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isCamera()) return;
  sendMouseText(input_messages::moveMouse(x, y, modifiers()));
}

void InputModel::sendMouse(const QString &type, const QString &button) {
  if (!keyboardPerm() || isCamera()) return;
  sendMouseText(input_messages::buttonMouse(type, button, modifiers()));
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
