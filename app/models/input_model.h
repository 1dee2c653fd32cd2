// Input forwarding of a session: keyboard, mouse, wheel, trackpad and relative mouse mode. The
// page's input regions hand everything they receive to this model; the regions decide nothing.
//
// Keys go to the peer by physical key: the USB HID usage comes from the event's native scan code,
// and a key-up sends exactly the usage its key-down sent. Keys still down on the peer are released
// when the view loses the keyboard, so that no key sticks there.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QUuid>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "lock_keys.h"
#include "models/input_messages.h"

class FFI;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

// One key event as the key path sees it.
struct KeyInput {
  enum class Type { down, up, repeat };
  Type type = Type::down;
  uint32_t scanCode = 0;  // the toolkit's native scan code: names the physical key
  int qtKey = 0;          // the logical key
  QString text;           // the text the key produced (empty for key-ups)
  quint64 timestamp = 0;
  bool autoRepeat = false;  // the window system marked it as part of an auto-repeat pair
};

// The modifier keys whose releases are kept for a replay, in replay order.
enum class ModifierSlot { shiftLeft, shiftRight, controlLeft, controlRight, altLeft, altRight, metaLeft, metaRight, super };

// One slot per modifier key, each empty or holding the key-up that would release it.
class ToReleaseKeys {
 public:
  static constexpr int kSlots = 9;
  void set(ModifierSlot slot, const KeyInput &keyUp) { slots_[size_t(slot)] = keyUp; }
  void clear(ModifierSlot slot) { slots_[size_t(slot)].reset(); }
  const std::optional<KeyInput> &at(ModifierSlot slot) const { return slots_[size_t(slot)]; }
  // Hands every filled slot, in slot order, to `handler` (which may empty slots as it goes).
  void release(const std::function<void(const KeyInput &)> &handler) const;

 private:
  std::array<std::optional<KeyInput>, kSlots> slots_;
};

class InputModel : public QObject {
  Q_OBJECT
 public:
  // Usages of the left and right GUI keys, never sent from the view.
  static constexpr uint16_t kLeftGui = 0xE3;
  static constexpr uint16_t kRightGui = 0xE7;

  explicit InputModel(std::weak_ptr<FFI> parent);

  std::weak_ptr<FFI> parent;

  // ---- Held modifiers and keyboard state ----
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  ToReleaseKeys toReleaseKeys;
  QString keyboardMode;  // empty until the first updateKeyboardMode
  int trackpadSpeed = 100;
  double trackpadSpeedFactor = 1.0;
  // The lock keys as the local keyboard shows them; tests replace it.
  std::function<cv::LockKeys()> lockKeys = [] { return cv::systemLockKeys(); };
  // The pause of a bare-usage tap; tests shorten it.
  int tapPauseMs = 100;

  QCoro::Task<> updateTrackpadSpeed();
  QCoro::Task<> updateKeyboardMode();
  // The four modifier flags become false; the release slots stay as they are.
  void resetModifiers();
  void disposeRelativeMouseMode() {}
  bool relativeMouseMode() const { return relativeMouseMode_; }
  // Answers whether the mode is now as asked. Turning it off cancels the page's pending
  // pointer-lock centre update.
  bool setRelativeMouseMode(bool on);
  void exitRelativeMouseModeWithKeyRelease() { setRelativeMouseMode(false); }
  void updatePointerLockCenter() {}

  // Whether the session only watches (no input goes to the peer).
  bool viewOnly() const;
  // The session's keyboard permission (granted unless the peer denied it).
  bool keyboardPerm() const;
  bool isCamera() const;
  input_messages::Modifiers modifiers() const { return {ctrl, shift, alt, command}; }

  // ---- Keyboard ----
  // Every key that reaches the page's focus node; the caller counts it as handled.
  virtual void handleKeyEvent(QKeyEvent &event);
  // The key path for one key event (also the replayed key-ups).
  void handleKey(const KeyInput &key);
  // Sends a key-up held back to see whether it is half of an auto-repeat pair.
  void flushPendingRelease();
  void handleKeyDownEventModifiers(const KeyInput &key, ModifierSlot slot);
  void handleKeyUpEventModifiers(ModifierSlot slot);
  // Sends one key event with the lock modes of now.
  void newKeyboardMode(const QString &character, int usbHid, bool down);
  int buildLockModes() const;
  // The physical keys down on the peer now (usages), in the order they went down.
  QList<uint16_t> keysDown() const;
  // Releases on the peer every key still down, modifier slots first.
  void releaseAllKeys();
  // Key-down of `usage` with the character "ui_key", a pause, the key-up; no view-only, camera or
  // input-source checks.
  QCoro::Task<> tapHidKey(int usage);
  QCoro::Task<> onMobilePower() { return tapHidKey(102); }
  QCoro::Task<> onMobileVolumeUp() { return tapHidKey(128); }
  QCoro::Task<> onMobileVolumeDown() { return tapHidKey(129); }

  // The pointer entered (true) or left (false) the remote image, or the page's focus node gained
  // or lost the keyboard. The held modifiers are released on the peer; on leave every other key
  // still down too. Unless keys are forwarded by the application ("Input source 2") the core is
  // told, once per change.
  virtual void enterOrLeave(bool enter);

  // ---- Mouse messages ----
  // The pointer to (x, y) on the peer's desktop; only with the keyboard permission, never for a
  // camera view.
  void moveMouse(double x, double y);
  // "down" or "up" of a named button, with the same checks.
  void sendMouse(const QString &type, const QString &button);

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
  struct Pressed {
    uint16_t usage = 0;
    std::optional<ModifierSlot> slot;
  };
  void sendMouseText(const QString &msg);
  QUuid sessionId() const;

  bool relativeMouseMode_ = false;
  bool entered_ = false;
  QSize imageWidgetSize_;
  std::function<void()> cancelPointerLockCenter_;
  void takeKey(const KeyInput &key);
  bool &flagOf(ModifierSlot slot);
  // A window-system key-up waits a moment: when the next event is a press of the same key with the
  // same time stamp, the two are an auto-repeat pair the toolkit did not mark (the press may come
  // a few milliseconds later, through the toolkit's reader thread).
  static constexpr int kRepeatPairWaitMs = 15;
  std::optional<KeyInput> pendingRelease_;
  // Keys down on the peer, by native scan code, and their order.
  QHash<uint32_t, Pressed> pressed_;
  QList<uint32_t> pressOrder_;
};
