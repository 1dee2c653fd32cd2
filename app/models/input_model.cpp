/*
 * Turns key, pointer, wheel and trackpad events over a session's image into messages for the core.
 * Keys run from takeKey through handleKey to newKeyboardMode, while pressed_ and pressOrder_
 * record which releases are still owed to the peer. Mouse events run from getMouseEvent through
 * processEventToPeer and handlePointerDevicePos, which map window positions to the remote desktop,
 * to sendMouseText. Relative mouse mode lives in a model of its own that is offered moves and keys
 * first. The session is held weakly and locked again wherever it is needed, and enterOrLeave
 * clears the input state when the pointer crosses the image's border.
 */
#include "input_model.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include "common/core_helpers.h"
#include "common/translate.h"
#include "key_usage.h"
#include "log.h"
#include "multi_window.h"
#include "models/canvas_model.h"
#include "models/conn_type.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/pointer_fit.h"
#include "models/relative_mouse_model.h"
#include "models/session_prompts.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "utils/multi_window_manager.h"

namespace {

// The release slot of a modifier key: the logical key decides, the physical key tells the side.
std::optional<ModifierSlot> modifierSlot(int qtKey, uint16_t usage) {
  // Any usage other than the right-hand one counts as left: Key_Shift with 0xE5 fills shiftRight,
  // with anything else shiftLeft. Key_AltGr has a single slot whatever its usage.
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

// The relative mouse model reaches the session only through these hooks. Each one that needs the
// session locks it at the time of the call and has a fallback for when it is gone. The hooks
// capture this model by plain pointer, which holds because relativeMouse_ is owned here.
InputModel::InputModel(std::weak_ptr<FFI> parentSession) : parent(std::move(parentSession)) {
  flingTimer_.setSingleShot(true);
  RelativeMouseModel::Hooks hooks;
  hooks.hasKeyboardPermission = [this] { return keyboardPerm(); };
  hooks.isViewCamera = [this] { return isCamera(); };
  hooks.getPeerVersion = [this] {
    auto ffi = parent.lock();
    const PeerInfo *info = ffi && ffi->ffiModel() ? ffi->ffiModel()->peerInfo() : nullptr;
    return info ? info->version : QString();
  };
  // No session gives no value, while a session whose peer is not known yet gives an empty text, so
  // the two cases stay apart.
  hooks.getPeerPlatform = [this]() -> std::optional<QString> {
    auto ffi = parent.lock();
    if (!ffi) return std::nullopt;
    return peerPlatform();
  };
  hooks.modifiers = [this] { return modifiers(); };
  hooks.isPointerInsideImage = [this] { return pointerInside; };
  hooks.setPointerInsideImage = [this](bool inside) { pointerInside = inside; };
  // Without a session the caller still gets a finished future, so waiting on it does not hang.
  hooks.sendMouse = [this](const QString &text) -> QFuture<void> {
    auto ffi = parent.lock();
    if (!ffi) return QtFuture::makeReadyFuture();
    return PlatformFFI::of(ffi->context()).bind().sessionSendMouse(ffi->sessionId, text);
  };
  hooks.clipCursor = [this](int l, int t, int r, int b, bool enable) {
    auto ffi = parent.lock();
    return ffi && PlatformFFI::of(ffi->context()).bind().mainClipCursor(l, t, r, b, enable);
  };
  hooks.setCursorPosition = [this](int x, int y) {
    auto ffi = parent.lock();
    return ffi && PlatformFFI::of(ffi->context()).bind().mainSetCursorPosition(x, y);
  };
  hooks.windowGeometry = [this]() -> std::optional<RelativeMouseModel::WindowGeometry> {
    auto ffi = parent.lock();
    if (!ffi) return std::nullopt;
    cv::WindowContext &ctx = ffi->context();
    auto facility = cv::MultiWindow::of(ctx);
    QWidget *window = ctx.window();
    if (!facility || !window) return std::nullopt;
    // The facility gives logical pixels; the system cursor wants physical ones.
    const double r = window->devicePixelRatioF();
    const QRectF f = facility->getFrame(ctx.windowId());
    RelativeMouseModel::WindowGeometry g;
    // At a ratio of 1.5 a frame at (100, 40) becomes (150, 60).
    g.frame = QRectF(f.left() * r, f.top() * r, f.width() * r, f.height() * r);
    g.hasView = true;
    g.ratio = r;
    g.viewSize = QSizeF(window->width() * r, window->height() * r);
    return g;
  };
  // A missing session answers -1, which reads as "a is older than b".
  hooks.versionCmp = [this](const QString &a, const QString &b) -> qint64 {
    auto ffi = parent.lock();
    if (!ffi) return -1;
    return ::versionCmp(ffi->context(), a, b);
  };
  hooks.toast = [this](const QString &key, bool) {
    auto ffi = parent.lock();
    if (!ffi) return;
    ToastPrompt toast;
    toast.text = translate(ffi->context(), key);
    SessionPrompts::of(ffi->context()).toast(toast);
  };
  relativeMouse_ = std::make_unique<RelativeMouseModel>(relativeMouseMode_, std::move(hooks));
  relativeMouse_->onDisabled = [this] {
    if (cancelPointerLockCenter_) cancelPointerLockCenter_();
  };
  // The tab bar's hint reads the mode of the selected tab's peer from the window state.
  relativeMouseMode_.bind(this, [this](const bool &on) {
    auto ffi = parent.lock();
    if (!ffi || ffi->id.isEmpty()) return;
    // Remembered so that disposeRelativeMouseMode can still remove this peer's entry when the
    // session or its id is no longer usable as the source of the name.
    mirroredPeer_ = ffi->id;
    auto &modes = StateGlobal::instance(ffi->context()).relativeMouseModes;
    // The map is copied, changed and set as a whole, because the change has to go through set() to
    // count as a new value of the observable.
    QMap<QString, bool> next = modes();
    next.insert(ffi->id, on);
    modes.set(next);
  });
  // The timer fires once per start; flingStep starts it again through scheduleFling for as long as
  // the fling lasts.
  connect(&flingTimer_, &QTimer::timeout, this, [this] { flingStep(pendingFling_.x(), pendingFling_.y()); });
}

InputModel::~InputModel() = default;

QUuid InputModel::sessionId() const {
  auto ffi = parent.lock();
  return ffi ? ffi->sessionId : QUuid();
}

bool InputModel::setRelativeMouseMode(bool on) { return relativeMouse_->setRelativeMouseMode(on); }

bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse_->isSupported(); }

void InputModel::updatePointerLockCenter() {
  spawnLogged(relativeMouse_->updatePointerLockCenter(), QStringLiteral("updatePointerLockCenter"));
}

void InputModel::onWindowBlur() { relativeMouse_->onWindowBlur(); }
void InputModel::onWindowFocus() { relativeMouse_->onWindowFocus(); }

// Sends all eight modifier names with every flag false, whether or not they are held, then clears
// the local flags and ends the mode. Each call has its own try block, so one failure stops neither
// the other keys nor the end of the mode. pressed_ is left alone, so the physical key-up that
// follows is still handled by handleKey.
void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode()) return;
  auto ffi = parent.lock();
  if (ffi) {
    CorvaneImpl &bind = PlatformFFI::of(ffi->context()).bind();
    for (const char *name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"}) {
      try {
        forgetLoggedQuick(bind.sessionInputKey(ffi->sessionId, QString::fromLatin1(name), false, false, false, false,
                                               false, false),
                          "session_input_key");
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("session_input_key failed: ") + QString::fromUtf8(e.what()));
      }
    }
  }
  resetModifiers();
  setRelativeMouseMode(false);
}

QCoro::Task<> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || isCamera() || !relativeMouse_->isSupported() || !relativeMouseMode()) co_return;
  // Fractions are gathered across calls, since the message carries whole numbers: two moves of 0.6
  // make 1.2, of which 1 is sent and 0.2 stays for the next call.
  touchRelativeRemainder_ += QPointF(dx, dy);
  const int ix = int(std::trunc(touchRelativeRemainder_.x()));
  const int iy = int(std::trunc(touchRelativeRemainder_.y()));
  // Taken off before the coroutine can suspend, so a move arriving during the wait does not send
  // the same distance again.
  touchRelativeRemainder_ -= QPointF(ix, iy);
  if (ix == 0 && iy == 0) co_return;
  auto ffi = parent.lock();
  if (!ffi) co_return;
  co_await PlatformFFI::of(ffi->context()).bind().sessionSendMouse(ffi->sessionId,
                                                                   input_messages::relativeMove(ix, iy, modifiers()));
}

void InputModel::disposeRelativeMouseMode() {
  relativeMouse_->dispose();
  cancelPointerLockCenter_ = nullptr;
  // The listener bound in the constructor goes before the entry is removed below; otherwise a
  // later change of the mode would put the peer back into the window's map.
  relativeMouseMode_.notifier()->disconnect(this);
  auto ffi = parent.lock();
  const QString peer = ffi && !ffi->id.isEmpty() ? ffi->id : mirroredPeer_;
  if (ffi && !peer.isEmpty()) {
    auto &modes = StateGlobal::instance(ffi->context()).relativeMouseModes;
    QMap<QString, bool> next = modes();
    // Sets the map only when an entry was really there, which spares its listeners an empty
    // change.
    if (next.remove(peer)) modes.set(next);
  }
}

bool InputModel::viewOnly() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() && ffi->ffiModel()->viewOnly;
}

// A session that is gone counts as having no permission, so senders that test this send nothing.
bool InputModel::keyboardPerm() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() && ffi->ffiModel()->keyboard();
}

bool InputModel::isCamera() const {
  auto ffi = parent.lock();
  return ffi && ffi->connType == ConnType::viewCamera;
}

QCoro::Task<> InputModel::updateTrackpadSpeed() {
  // The model may be destroyed while the coroutine waits, so no member may be touched after the
  // wait until this pointer has been tested.
  QPointer<InputModel> self(this);
  auto ffi = parent.lock();
  if (!ffi) co_return;
  const auto speed = co_await PlatformFFI::of(ffi->context()).bind().sessionGetTrackpadSpeed(ffi->sessionId);
  if (!self) co_return;
  // The speed is a percentage from 10 to 1000; a missing or out-of-range value becomes 100. A
  // speed of 250 gives a factor of 2.5.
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

// Clears only the flags that go along with mouse messages. The releases owed to the peer, in
// toReleaseKeys and pressed_, stay.
void InputModel::resetModifiers() { shift = ctrl = alt = command = false; }

// ---- Keyboard ----

void InputModel::handleKeyEvent(QKeyEvent &event) {
  // Accepted before any test, so a key that is dropped further on does not travel on to a parent
  // widget either.
  event.accept();
  KeyInput key;
  // The release is tested first, so the release half of an auto-repeat stays "up" with autoRepeat
  // set, the combination handleKey drops.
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

// Recognizes an auto-repeat that arrives as a release and a press with the same scan code and time
// stamp. The release is held back for a short while: up A at 500 followed by down A at 500 becomes
// one repeat, while up A at 500 followed by down B at 510 is sent as those two events. Without
// this the peer would see a held key go up and down over and over.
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
    // The press did not belong to the waiting release, so the release goes first and the peer sees
    // the events in their real order.
    flushPendingRelease();
  }
  if (key.type != KeyInput::Type::up && !key.autoRepeat && key.timestamp != 0 && pressed_.contains(key.scanCode) &&
      repeatsArePressesOnly()) {
    // No release came in between: this press is the key repeating.
    KeyInput repeat = key;
    repeat.type = KeyInput::Type::repeat;
    handleKey(repeat);
    return;
  }
  // Only a key-up of the window system (it has a time stamp) of a key still held can be half of
  // such a pair; none is while auto-repeat comes as presses alone.
  if (key.type == KeyInput::Type::up && !key.autoRepeat && key.timestamp != 0 && pressed_.contains(key.scanCode) &&
      !repeatsArePressesOnly() && keyHeldDown(key.scanCode).value_or(true)) {
    // A key known to be up already skips the wait and is released at once. When the state cannot
    // be told, it counts as held and the release waits.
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
  // Emptied before the key is handled, so a nested call finds nothing pending and cannot send the
  // release twice.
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
  // With another input source the keys do not go through here; enterOrLeave then tells the core
  // when the pointer enters and leaves.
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
  // Returns before pressed_ is touched, so no release is owed for these keys.
  if (usage == kLeftGui || usage == kRightGui) return;
  // Relative mouse mode's exit shortcut is not sent; the flags are those before this key.
  if (relativeMouse_->handleKeyEvent(key, alt, command, ctrl)) return;

  switch (key.type) {
    case KeyInput::Type::up:
      // The flag and slot are cleared for this side only when the key was recorded as a modifier
      // at its key-down, whatever Qt calls the key now.
      if (slot) handleKeyUpEventModifiers(*slot);
      pressed_.remove(key.scanCode);
      pressOrder_.removeOne(key.scanCode);
      break;
    case KeyInput::Type::down:
      // Only a real press sets the modifier flag and slot; a repeat goes straight to the record of
      // held keys.
      if (slot) handleKeyDownEventModifiers(key, *slot);
      [[fallthrough]];
    case KeyInput::Type::repeat:
      // A repeat of a key whose press came before the view had the keyboard is kept too, so
      // that its release reaches the peer.
      if (!pressed_.contains(key.scanCode)) pressOrder_.append(key.scanCode);
      // The usage is stored so that the release sends the same one. A repeat overwrites this
      // entry, but the test above keeps its scan code from entering pressOrder_ a second time.
      pressed_.insert(key.scanCode, Pressed{usage, slot});
      break;
  }
  newKeyboardMode(key.text, usage, key.type != KeyInput::Type::up);
}

// Returns a reference so that the callers can set the flag through it. Meta and super slots reach
// the default and share command.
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

// Besides setting the flag, prepares the matching key-up and stores it in the slot. It keeps the
// scan code, by which handleKey finds the key in pressed_ when enterOrLeave or releaseAllKeys
// replays it.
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

// Caps Lock and Num Lock together give 2 | 4 = 6. Without a source for the lock keys the result is
// 0.
int InputModel::buildLockModes() const {
  const cv::LockKeys locks = lockKeys ? lockKeys() : cv::LockKeys{};
  return (locks.capsLock ? 2 : 0) | (locks.numLock ? 4 : 0) | (locks.scrollLock ? 8 : 0);
}

// Sends without waiting for a result; an exception is logged and goes no further. The cached
// bridge is used when there is one, otherwise it is looked up from the window. Only the low 16
// bits of the usage are passed on.
void InputModel::newKeyboardMode(const QString &character, int usbHid, bool down) {
  auto ffi = parent.lock();
  if (!ffi) return;
  try {
    PlatformFFI *const *platform = platform_.get(ffi->context().registry());
    CorvaneImpl &bind = platform ? (*platform)->bind() : PlatformFFI::of(ffi->context()).bind();
    bind.sessionHandleUiKeyEvent(ForgetLogged{}, ffi->sessionId, character, usbHid & 0xFFFF, buildLockModes(), down);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_handle_ui_key_event failed: ") + QString::fromUtf8(e.what()));
  }
}

QList<uint16_t> InputModel::keysDown() const {
  QList<uint16_t> out;
  for (uint32_t code : pressOrder_) out.append(pressed_.value(code).usage);
  return out;
}

// Modifiers go up first, then the remaining keys in the order they were pressed. The scan code is
// enough for those, since handleKey takes the usage from pressed_. Calling handleKey directly
// avoids the wait that takeKey may put on a release.
void InputModel::releaseAllKeys() {
  toReleaseKeys.release([this](const KeyInput &k) { handleKey(k); });
  // Read after the modifiers are gone, and copied because handleKey removes entries from
  // pressOrder_ during the loop.
  const QList<uint32_t> rest = pressOrder_;
  for (uint32_t code : rest) {
    KeyInput up;
    up.type = KeyInput::Type::up;
    up.scanCode = code;
    handleKey(up);
  }
}

// The usage is already known, so this goes directly to newKeyboardMode: no scan code is looked up
// and nothing is recorded in pressed_. The pause separates the press from the release.
QCoro::Task<> InputModel::tapHidKey(int usage) {
  QPointer<InputModel> self(this);
  const QString uiKey = QStringLiteral("ui_key");
  newKeyboardMode(uiKey, usage, true);
  if (!co_await cv::sleepFor(tapPauseMs) || !self) co_return;
  newKeyboardMode(uiKey, usage, false);
}

void InputModel::enterOrLeave(bool enter) {
  // A release still waiting for its possible repeat goes out now, before the held keys are let go
  // and the state is reset.
  flushPendingRelease();
  // The held modifiers go up on the peer; on leave every other key still down too.
  if (enter)
    toReleaseKeys.release([this](const KeyInput &k) { handleKey(k); });
  else
    releaseAllKeys();
  // The next press has to be preceded by a move again; see processEventToPeer.
  movedSinceEnter = false;
  pointerInside = enter;
  // The next wheel event then has no predecessor and gets a multiplier of 1, however soon it
  // comes.
  lastWheelTime = 0;
  if (!enter) resetModifiers();
  relativeMouse_->onEnterOrLeaveImage(enter);
  flingTimer_.stop();
  // The clean-up above runs on every call, but the core hears only of a real change between inside
  // and outside.
  if (entered_ == enter) return;
  entered_ = enter;
  auto ffi = parent.lock();
  if (!ffi || ffi->connType == ConnType::viewCamera) return;
  try {
    CorvaneImpl &bind = PlatformFFI::of(ffi->context()).bind();
    // Needed just when the UI is not the input source, the case in which handleKey sends nothing.
    if (!isInputSourceUi(ffi->context())) bind.sessionEnterOrLeave(ffi->sessionId, enter);
    if (enter) forgetLoggedQuick(bind.setCurSessionId(ffi->sessionId), "set_cur_session_id");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_enter_or_leave failed: ") + QString::fromUtf8(e.what()));
  }
}

// ---- Mouse messages ----

void InputModel::sendMouseText(const QString &msg) {
  auto ffi = parent.lock();
  if (!ffi) return;
  try {
    // Once per pointer move: the window's bridge is looked up again only when its registry changed,
    // and the call makes no future that nobody would wait for.
    PlatformFFI *const *platform = platform_.get(ffi->context().registry());
    CorvaneImpl &bind = platform ? (*platform)->bind() : PlatformFFI::of(ffi->context()).bind();
    bind.sessionSendMouse(ForgetLogged{}, ffi->sessionId, msg);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_send_mouse failed: ") + QString::fromUtf8(e.what()));
  }
}

void InputModel::moveMouse(double x, double y) {
  // Mouse messages depend on the keyboard permission as well; no separate permission is asked
  // here.
  if (!keyboardPerm() || isCamera()) return;
  sendMouseText(input_messages::moveMouse(x, y, modifiers()));
}

void InputModel::sendMouse(const QString &type, const QString &button) {
  if (!keyboardPerm() || isCamera()) return;
  sendMouseText(input_messages::buttonMouse(type, button, modifiers()));
}

// Does not suspend: the press and the release go out one directly after the other.
QCoro::Task<> InputModel::tap(QString button) {
  sendMouse(QStringLiteral("down"), button);
  sendMouse(QStringLiteral("up"), button);
  co_return;
}

// A peer older than 1.3.8 gets a right click, any other the "back" button. An unknown version
// counts as 1.3.8, and a comparison that throws leaves older at false, so both of these end with
// "back".
QCoro::Task<> InputModel::onMobileBack() {
  QString version = QStringLiteral("1.3.8");
  if (auto ffi = parent.lock()) {
    if (const PeerInfo *info = ffi->ffiModel()->peerInfo()) version = info->version;
    bool older = false;
    try {
      older = versionCmp(ffi->context(), version, QStringLiteral("1.3.8")) < 0;
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("onMobileBack: ") + QString::fromUtf8(e.what()));
    }
    if (older) {
      co_await tap(QStringLiteral("right"));
      co_return;
    }
  }
  co_await tap(QStringLiteral("back"));
}

// Holds the "wheel" button for mobileAppsHoldMs. The model is tested after the sleep because it
// may be gone by then.
QCoro::Task<> InputModel::onMobileApps() {
  QPointer<InputModel> self(this);
  sendMouse(QStringLiteral("down"), QStringLiteral("wheel"));
  if (co_await cv::sleepFor(mobileAppsHoldMs) && self) sendMouse(QStringLiteral("up"), QStringLiteral("wheel"));
}

QCoro::Task<> InputModel::scroll(int steps) {
  auto ffi = parent.lock();
  if (!ffi || isCamera()) co_return;
  co_await PlatformFFI::of(ffi->context()).bind().sessionSendMouse(
      ffi->sessionId, input_messages::touchScroll(ffi->id, steps, modifiers()));
}

void InputModel::sendPointerText(const QString &msg) {
  auto ffi = parent.lock();
  if (!ffi) return;
  try {
    PlatformFFI *const *platform = platform_.get(ffi->context().registry());
    CorvaneImpl &bind = platform ? (*platform)->bind() : PlatformFFI::of(ffi->context()).bind();
    bind.sessionSendPointer(ForgetLogged{}, ffi->sessionId, msg);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_send_pointer failed: ") + QString::fromUtf8(e.what()));
  }
}

QString InputModel::peerPlatform() const {
  auto ffi = parent.lock();
  const PeerInfo *info = ffi && ffi->ffiModel() ? ffi->ffiModel()->peerInfo() : nullptr;
  return info ? info->platform : QString();
}

// View-only alone blocks the pointer. With showMyCursor on, pointer events are still processed.
bool InputModel::blocked() const {
  auto ffi = parent.lock();
  return ffi && ffi->ffiModel() && ffi->ffiModel()->viewOnly && !ffi->ffiModel()->showMyCursor;
}

bool InputModel::useEdgeScroll() const {
  auto ffi = parent.lock();
  return ffi && ffi->canvasModel() && ffi->canvasModel()->scrollStyle() == ScrollStyle::scrolledge;
}

// ---- Pointer over the remote image ----

void InputModel::relativeRegionUpdate(const PointerInput &event) {
  // A window position of (210, 130) with a local position of (200, 90) puts the image region at
  // (10, 40). handlePointerDevicePos subtracts this origin from the positions it maps.
  viewOrigin_ = event.position - event.localPosition;
  if (relativeMouseMode()) relativeMouse_->updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
}

// Works out which button changed by comparing the mask with the one of the previous event. With 1
// held, a move carrying 3 becomes a press of 2; with 3 held, a move carrying 1 becomes a release
// of 2. A mouseup with mask 0 names the mask held before it. It has to see the events in order,
// since it keeps lastButtons up to date.
InputModel::MouseEventMap InputModel::getMouseEvent(int buttons, const QString &type) {
  const int last = lastButtons;
  const bool upOfLast = type == QLatin1String("mouseup") && buttons == last;
  MouseEventMap out{last, type};
  if (type == QLatin1String("mousemove")) {
    if (buttons != last) {
      const int d = buttons - last;
      out = d > 0 ? MouseEventMap{d, QStringLiteral("mousedown")} : MouseEventMap{-d, QStringLiteral("mouseup")};
    }
  } else if (buttons != 0) {
    out.buttons = buttons;
  }
  // A release carrying the same mask as before means that very button went up, so nothing is held
  // afterwards.
  lastButtons = upOfLast ? 0 : buttons;
  return out;
}

void InputModel::onPointHoverImage(const PointerInput &e) {
  stopFling = true;
  if (blocked() || e.kind != QLatin1String("mouse")) return;
  relativeRegionUpdate(e);
  // Lets onPointMoveImage handle the moves of a following drag, which it ignores after a touch.
  isPhysicalMouse.set(true);
  if (relativeMouse_->handleRelativeMouseMove(e.localPosition)) return;
  handleMouse(getMouseEvent(e.buttons, QStringLiteral("mousemove")), e.position, useEdgeScroll());
}

void InputModel::onPointMoveImage(const PointerInput &e) {
  if (blocked() || isCamera() || e.kind != QLatin1String("mouse")) return;
  relativeRegionUpdate(e);
  // The first move after a press starts collecting the other windows, once per drag. The answer
  // comes later; until then positions are mapped to this window.
  if (handoffPending) {
    handoffPending = false;
    collectRemoteWindows();
  }
  if (!isPhysicalMouse()) return;
  if (relativeMouse_->handleRelativeMouseMove(e.localPosition)) return;
  handleMouse(getMouseEvent(e.buttons, QStringLiteral("mousemove")), e.position, useEdgeScroll());
}

void InputModel::onPointDownImage(const PointerInput &e) {
  cv::log(QStringLiteral("onPointDownImage ") + e.kind);
  stopFling = true;
  // What an earlier drag collected is dropped here, before the tests below, so a new drag cannot
  // use outdated window positions.
  handoffPending = true;
  remoteWindowCoords.clear();
  currentWindowFrame.reset();
  if (blocked() || isCamera()) return;
  if (e.kind == QLatin1String("mouse")) {
    isPhysicalMouse.set(true);
    relativeRegionUpdate(e);
  } else {
    isPhysicalMouse.set(false);
  }
  if (!isPhysicalMouse()) return;
  // Runs before the test for relative mode, so lastButtons stays correct in both modes.
  const MouseEventMap evt = getMouseEvent(e.buttons, QStringLiteral("mousedown"));
  if (relativeMouseMode()) {
    spawnLogged(relativeMouse_->sendRelativeMouseButton(evt.type, evt.buttons), QStringLiteral("relative button"));
    return;
  }
  handleMouse(evt, e.position);
}

void InputModel::onPointUpImage(const PointerInput &e) {
  // A press and release without a move in between collects no windows.
  handoffPending = false;
  if (blocked() || isCamera()) return;
  relativeRegionUpdate(e);
  if (e.kind != QLatin1String("mouse") || !isPhysicalMouse()) return;
  const MouseEventMap evt = getMouseEvent(e.buttons, QStringLiteral("mouseup"));
  if (relativeMouseMode()) {
    spawnLogged(relativeMouse_->sendRelativeMouseButton(evt.type, evt.buttons), QStringLiteral("relative button"));
    return;
  }
  handleMouse(evt, e.position);
}

// Returns what was sent, or nothing when the event was held back. For a press or release the
// returned point is the mapped one, although the text itself carries "0" and "0".
std::optional<InputModel::PeerMouse> InputModel::handleMouse(const MouseEventMap &evt, QPointF pos, bool edgeScroll,
                                                             bool moveCanvas, bool onExit) {
  const auto out = processEventToPeer(evt, pos, moveCanvas, onExit, edgeScroll);
  if (out) sendMouseText(input_messages::pointerMouse(out->type, out->buttons, out->point.x(), out->point.y(), modifiers()));
  return out;
}

// Holds back local input while the cursor model reports the peer's control as protected. After
// that, a distance of more than 12 on either axis between two events is needed to take over: from
// (100, 100), a move to (110, 105) is still held back, one to (115, 100) sets localTakeover. A
// view-only session that shows its own cursor is exempt.
bool InputModel::checkPeerControlProtected(double x, double y) {
  auto ffi = parent.lock();
  bool protectedNow = false;
  if (ffi && !(ffi->ffiModel()->viewOnly && ffi->ffiModel()->showMyCursor)) {
    CursorModel &cursor = *ffi->cursorModel();
    if (cursor.isPeerControlProtected()) {
      protectedNow = true;
    } else if (!cursor.localTakeover) {
      if (std::abs(x - lastMousePos.x()) <= 12 && std::abs(y - lastMousePos.y()) <= 12)
        protectedNow = true;
      else
        cursor.localTakeover = true;
    }
  }
  // Updated for held-back events too, so the distance is measured between successive events and
  // slow drifting does not add up to a takeover.
  lastMousePos = QPointF(x, y);
  return protectedNow;
}

std::optional<InputModel::PeerMouse> InputModel::processEventToPeer(const MouseEventMap &evt, QPointF pos,
                                                                    bool moveCanvas, bool onExit, bool edgeScroll) {
  if (isCamera() || !parent.lock()) return std::nullopt;
  const double x = pos.x();
  const double y = std::max(0.0, pos.y());
  // Tested before movedSinceEnter is set, so a held-back move does not count as one the peer has
  // received.
  if (checkPeerControlProtected(x, y)) return std::nullopt;
  QString type;
  if (evt.type == QLatin1String("mousedown")) {
    type = QStringLiteral("down");
  } else if (evt.type == QLatin1String("mouseup")) {
    type = QStringLiteral("up");
  } else if (evt.type == QLatin1String("mousemove")) {
    // The type stays empty, which is how pointerMouse marks a move.
    movedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  if (type == QLatin1String("down") && !movedSinceEnter) {
    // The peer's pointer goes to the press point before the press.
    lastMousePos = QPointF(x, y);
    // The text of a press carries no position, so without this move the click would land wherever
    // the peer's pointer was left. The call comes back into this function as a "mousemove" and
    // sets movedSinceEnter there.
    refreshMousePos();
  }
  const auto point =
      handlePointerDevicePos(QStringLiteral("mouse"), type.isEmpty(), type, x, y, evt.buttons, edgeScroll, moveCanvas, onExit);
  if (!point) return std::nullopt;
  return PeerMouse{type, evt.buttons, *point};
}

// Maps a window position to the remote desktop. It starts with this window's canvas and display
// rectangle, swaps in those of another window when a drag has left this one, makes the position
// relative to the image region and converts it. The result is empty when the display rectangle is
// unknown or the point cannot be mapped.
std::optional<QPointF> InputModel::handlePointerDevicePos(const QString &kind, bool isMove, const QString &type,
                                                          double x, double y, int buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit) {
  auto ffi = parent.lock();
  if (!ffi || !ffi->canvasModel() || !ffi->ffiModel()) return std::nullopt;
  CanvasModel &canvas = *ffi->canvasModel();
  // A copy, because it may be replaced by another window's values, and because the canvas may
  // scroll further down while the point is still mapped with the layout from before.
  CanvasState state = canvas.state();
  std::optional<QRectF> rect = ffi->ffiModel()->rect;
  // Where the image region sits in the window; the same layout is assumed in the other windows.
  const QPointF origin = viewOrigin_.value_or(QPointF(canvas.leftToEdge(), canvas.topToEdge()));
  if (isMove && !remoteWindowCoords.isEmpty() && currentWindowFrame) {
    const double r = kFrameRatio;
    const bool inside = x >= 0 && y >= 0 && x <= currentWindowFrame->width() / r && y <= currentWindowFrame->height() / r;
    if (!inside) {
      if (const RemoteWindowCoords *other = findRemoteCoords(remoteWindowCoords, x, y, r)) {
        const CanvasCoords &c = other->canvas;
        state = CanvasState{};
        state.x = c.x;
        state.y = c.y;
        state.scale = c.scale;
        state.viewSize = c.size;
        state.displaySize = QSize(int(other->remoteRect.width()), int(other->remoteRect.height()));
        // Derived from the layout: an offset of -40 on either axis counts as scrolled, unless that
        // window uses the scrollauto style.
        state.scrollbars = (c.x < 0 || c.y < 0) && c.scrollStyle != ScrollStyle::scrollauto;
        state.scrollX = c.scrollX;
        state.scrollY = c.scrollY;
        rect = other->remoteRect;
        // Makes the position relative to the other window: with r at 1 and an offset of 800, x 850
        // becomes 50.
        x -= other->relativeOffset.x() / r;
        y -= other->relativeOffset.y() / r;
        // The pointer is over another window, so this window's canvas and local cursor must not
        // follow it.
        isMove = false;
      }
    }
  }
  x -= origin.x();
  y -= origin.y();
  if (isMove) {
    if (edgeScroll)
      spawnLogged(canvas.edgeScrollMouse(x, y), QStringLiteral("edgeScrollMouse"));
    else if (moveCanvas)
      canvas.moveDesktopMouse(x, y);
    canvas.updateLocalCursor();
  }
  // Tested only now, so the canvas and the local cursor follow the pointer even while no display
  // rectangle is known.
  if (!rect) return std::nullopt;
  auto remote = viewToRemotePoint(state, *rect, QPointF(x, y));
  if (!remote) return std::nullopt;
  if (onExit) *remote = setNearestEdge(*rect, remote->x(), remote->y());
  return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, buttons, remote->x(), remote->y());
}

// Sends a last move without buttons, pushed to the nearest edge of the remote rectangle, so the
// peer's pointer ends at the border instead of where the previous move left it.
std::optional<InputModel::PeerMouse> InputModel::tryMoveEdgeOnExit(QPointF pos) {
  return handleMouse(MouseEventMap{0, QStringLiteral("mousemove")}, pos, false, true, true);
}

// Maps the last position again with the present canvas, for when the image moved under a resting
// pointer.
std::optional<InputModel::PeerMouse> InputModel::refreshMousePos() {
  return handleMouse(MouseEventMap{0, QStringLiteral("mousemove")}, lastMousePos, useEdgeScroll());
}

void InputModel::updateImageWidgetSize(QSize size) {
  imageWidgetSize_ = size;
  relativeMouse_->updateImageWidgetSize(QSizeF(size));
}

// ---- Wheel and trackpad ----

void InputModel::onPointerSignalImage(const WheelInput &e) {
  auto ffi = parent.lock();
  if (!ffi || ffi->ffiModel()->viewOnly || isCamera()) return;
  const int64_t now = nowUs ? nowUs() : 0;
  // The first wheel event after entering has no predecessor. The 0 passed on for it makes
  // wheelMultiplier answer 1.
  const int64_t elapsed = lastWheelTime == 0 ? 0 : now - lastWheelTime;
  lastWheelTime = now;
  sendMouseText(input_messages::wheel(e.scrollDelta.x(), e.scrollDelta.y(), peerPlatform() == QLatin1String("Mac OS"),
                                      elapsed));
}

void InputModel::onPointerPanZoomStart(const WheelInput &e) {
  // The pinch steps in onPointerPanZoomUpdate are differences from the previous scale, and a new
  // gesture starts from 1.
  lastScale = 1.0;
  stopFling = true;
  auto ffi = parent.lock();
  if (!ffi || ffi->ffiModel()->viewOnly || isCamera()) return;
  // Android peers get pan events with a start and an end instead of the trackpad messages the
  // others receive.
  if (peerPlatform() == QLatin1String("Android")) handlePointerEvent(QStringLiteral("pan_start"), e.position);
}

// Locks a pan to one axis when that axis is at least 1.6 times the other: (3, 10) becomes (0, 10),
// while (5, 6) stays as it is. Deltas below 0.2 on both axes pass unchanged.
QPointF InputModel::filterTrackpadDeltaAxis(QPointF d) {
  const double ax = std::abs(d.x()), ay = std::abs(d.y());
  if (ax < 0.2 && ay < 0.2) return d;
  if (ay >= 1.6 * ax) return {0, d.y()};
  if (ax >= 1.6 * ay) return {d.x(), 0};
  return d;
}

void InputModel::onPointerPanZoomUpdate(const WheelInput &e) {
  auto ffi = parent.lock();
  if (!ffi || ffi->ffiModel()->viewOnly || isCamera()) return;
  const QString platform = peerPlatform();
  const bool android = platform == QLatin1String("Android");
  if (!android) {
    // A scale going from 1.0 to 1.25 gives a step of 250. An event with such a step counts as a
    // pinch, and its pan part is not sent.
    const double d = (e.scale - lastScale) * 1000;
    const int s = std::isfinite(d) ? int(std::trunc(d)) : 0;
    lastScale = e.scale;
    if (s != 0) {
      sendPointerText(input_messages::pointerScaleValue(s));
      return;
    }
  }
  QPointF d = filterTrackpadDeltaAxis(e.panDelta * trackpadSpeedFactor);
  // Kept after the speed factor and the axis lock, as the starting speed of a fling when the
  // gesture ends.
  lastTrackpadDelta = d;
  int ix = 0, iy = 0;
  if (platform == QLatin1String("Linux")) {
    // Linux peers get 0.06 of the distance, and the fraction is carried over: a delta of 10 gives
    // 0.6 and sends nothing, a second one makes 1.2, sends 1 and keeps 0.2.
    trackpadRemainder += d * 0.06;
    ix = int(std::trunc(trackpadRemainder.x()));
    iy = int(std::trunc(trackpadRemainder.y()));
    trackpadRemainder -= QPointF(ix, iy);
  } else {
    ix = int(std::trunc(d.x()));
    iy = int(std::trunc(d.y()));
    if (ix == 0 && iy == 0) {
      // Too small for a whole step, and nothing is carried over here, so anything beyond 0.1
      // counts as one step on the larger axis: (0, -0.7) sends y -1. Otherwise a slow pan would
      // not move at all.
      const bool horizontal = std::abs(d.x()) > std::abs(d.y());
      const double v = horizontal ? d.x() : d.y();
      const int step = v > 0.1 ? 1 : v < -0.1 ? -1 : 0;
      (horizontal ? ix : iy) = step;
    }
  }
  if (ix == 0 && iy == 0) return;
  if (android)
    handlePointerEvent(QStringLiteral("pan_update"), QPointF(ix, iy));
  else if (auto text = input_messages::trackpad(ix, iy))
    sendMouseText(*text);
}

void InputModel::onPointerPanZoomEnd(const WheelInput &e) {
  if (isCamera() || !parent.lock()) return;
  if (peerPlatform() == QLatin1String("Android")) {
    handlePointerEvent(QStringLiteral("pan_end"), e.position);
    return;
  }
  // A value of 0 tells the peer that the pinch is over; it is sent after a plain pan too.
  sendPointerText(input_messages::pointerScaleValue(0));
  waitLastFlingDone();
  // Has to follow waitLastFlingDone, which may set the flag to end an earlier fling; the other way
  // round the new fling would stop at once.
  stopFling = false;
  // The deltas already contain the speed factor, so the limit is scaled with it and the same
  // finger movement starts a fling at any speed setting. A factor of 1.5 gives a limit of 3.
  const double limit = 2 * trackpadSpeedFactor;
  if (std::abs(lastTrackpadDelta.x()) > limit || std::abs(lastTrackpadDelta.y()) > limit) {
    flingRunning = true;
    scheduleFling(lastTrackpadDelta.x(), lastTrackpadDelta.y());
  }
  // Cleared so that a following gesture without any pan does not fling with this one's speed.
  lastTrackpadDelta = QPointF();
}

void InputModel::scheduleFling(double x, double y) {
  if (isCamera()) return;
  if ((x != 0 || y != 0) && !stopFling) {
    // The timer carries no arguments, so the speed waits here for the step 30 ms later.
    pendingFling_ = QPointF(x, y);
    flingTimer_.start(30);
  } else {
    flingRunning = false;
  }
}

// Each step keeps 97 percent of the speed: 50 becomes 48.5 and sends 48, then about 47.05 and
// sends 47. The uncut value is handed on, so the cutting does not slow the fling further. It ends
// when the whole part reaches 0, which is below a speed of 1, or below about 16.7 for Linux peers
// because of the factor 0.06.
void InputModel::flingStep(double x, double y) {
  if (stopFling) {
    flingRunning = false;
    return;
  }
  x *= 0.97;
  y *= 0.97;
  const bool linux = peerPlatform() == QLatin1String("Linux");
  const int ix = int(std::trunc(linux ? x * 0.06 : x));
  const int iy = int(std::trunc(linux ? y * 0.06 : y));
  if (ix == 0 && iy == 0) {
    flingRunning = false;
    return;
  }
  if (auto text = input_messages::trackpad(ix, iy)) sendMouseText(*text);
  scheduleFling(x, y);
}

void InputModel::waitLastFlingDone() {
  // Never blocks the event loop: the pending step is cancelled, so the fling is over at once.
  if (flingRunning) stopFling = true;
  flingTimer_.stop();
  flingRunning = false;
}

void InputModel::handlePointerEvent(const QString &type, QPointF point) {
  if (checkPeerControlProtected(point.x(), point.y())) return;
  QPointF v = point;
  // An update carries a distance, which goes out as it is; only the start and end of a pan are
  // positions that must be mapped to the remote desktop.
  if (type != QLatin1String("pan_update")) {
    const auto remote = handlePointerDevicePos(QStringLiteral("touch"), true, type, point.x(), point.y());
    if (!remote) return;
    v = *remote;
  }
  if (isCamera()) return;
  sendPointerText(input_messages::pointerPan(type, int(std::trunc(v.x())), int(std::trunc(v.y())), modifiers()));
}

// ---- Dragging across windows ----

void InputModel::collectRemoteWindows() {
  auto ffi = parent.lock();
  if (!ffi) return;
  // Both results are set together, and handlePointerDevicePos needs both before it looks at other
  // windows. With this model as owner, the callback is not run once the model is gone.
  collectRemoteWindowsLater(this, ffi->context(), [this](QList<RemoteWindowCoords> list, std::optional<QRectF> frame) {
    remoteWindowCoords = std::move(list);
    currentWindowFrame = frame;
  });
}

void InputModel::collectRemoteWindowsLater(QObject *owner, cv::WindowContext &ctx, CollectedWindows done) {
  QPointer<QObject> self(owner);
  cv::WindowContext *context = &ctx;
  // Starts after the current event has been handled, and not at all when the owner is destroyed
  // before that.
  QTimer::singleShot(0, owner, [self, context, done = std::move(done)] {
    if (!self) return;
    // The values are passed as parameters rather than captured: a coroutine copies its parameters
    // into its own frame, while captures belong to the lambda object, which is gone when the
    // coroutine resumes.
    auto run = [](QPointer<QObject> self, cv::WindowContext *ctx, CollectedWindows done) -> QCoro::Task<> {
      QList<RemoteWindowCoords> list;
      const auto frame = co_await fillRemoteCoordsAndGetCurFrame(*ctx, &list);
      // The owner may have been destroyed while the coordinates were being fetched.
      if (self) done(std::move(list), frame);
    };
    spawnLogged(run(self, context, done), QStringLiteral("Collecting the other windows' coordinates"));
  });
}

// Returns this window's frame and appends the other windows to the list, each with its offset from
// this one. Nothing is returned when the window closed during the wait or its frame cannot be had.
QCoro::Task<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(cv::WindowContext &ctx,
                                                                             QList<RemoteWindowCoords> *list) {
  QPointer<cv::WindowContext> alive(&ctx);
  const std::vector<nlohmann::json> records = co_await CorvaneMultiWindowManager::of(ctx).getOtherRemoteWindowCoordsFromMain();
  if (!alive) co_return std::nullopt;
  try {
    auto facility = cv::MultiWindow::of(ctx);
    if (!facility) throw std::runtime_error("no multi-window facility");
    const QRectF frame = facility->getFrame(ctx.windowId());
    if (frame.isEmpty()) throw std::runtime_error("no frame");
    // Gathered apart from the caller's list, so an exception on one record leaves that list as it
    // was.
    QList<RemoteWindowCoords> found;
    for (const auto &j : records) {
      RemoteWindowCoords c = RemoteWindowCoords::fromJson(j);
      // With this frame at (100, 100) and the other window at (900, 150), the offset is (800, 50).
      c.relativeOffset = c.windowRect.topLeft() - frame.topLeft();
      found.append(c);
    }
    *list += found;
    co_return frame;
  } catch (const std::exception &) {
    cv::log(QStringLiteral("Failed to get frame of window ") + QString::number(ctx.windowId()) +
            QStringLiteral(", it may be hidden"));
  }
  co_return std::nullopt;
}

// Finds the window under a position given relative to this window. Borders count as inside, and
// where windows overlap the first in the list wins. The result points into the list, so it is
// valid only while the list stays unchanged; null means that no window is there.
const RemoteWindowCoords *InputModel::findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y,
                                                       double ratio) {
  const double px = x * ratio, py = y * ratio;
  for (const RemoteWindowCoords &c : list) {
    const QPointF o = c.relativeOffset;
    if (o.x() <= px && px <= o.x() + c.windowRect.width() && o.y() <= py && py <= o.y() + c.windowRect.height())
      return &c;
  }
  return nullptr;
}
