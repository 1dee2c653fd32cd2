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

#include <QRectF>
#include <QTimer>
#include <chrono>

#include "instance_registry.h"
#include "lock_keys.h"
#include "models/canvas_geometry.h"
#include "models/input_messages.h"
#include "models/remote_window_coords.h"
#include "observable.h"

class FFI;
class PlatformFFI;
class QKeyEvent;
class RelativeMouseModel;
namespace cv {
class WindowContext;
}

// One pointer event over the remote image, as the pointer region hands it on.
struct PointerInput {
  QString kind = QStringLiteral("mouse");  // "mouse", "touch" or "pen"
  int buttons = 0;                         // 1 primary, 2 secondary, 4 middle, 8 back, 16 forward
  QPointF position;                        // in the window, logical pixels
  QPointF localPosition;                   // in the image region
};

// A wheel turn (scroll deltas in pixels, positive y scrolls down) or one step of a trackpad
// gesture (pan delta of the fingers, cumulative pinch scale starting at 1).
struct WheelInput {
  QPointF scrollDelta;
  QPointF panDelta;
  double scale = 1.0;
  QPointF position;  // in the window, logical pixels
};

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
  // Whether the window system holds a key down now (nothing when it cannot say); tests replace it.
  std::function<std::optional<bool>(uint32_t)> keyHeldDown = [](uint32_t code) { return cv::systemKeyHeldDown(code); };
  // Whether the window system reports auto-repeat as presses alone just now, so that every key-up
  // is a real release and a press of a held key is a repeat; tests replace it.
  std::function<bool()> repeatsArePressesOnly = [] { return cv::detectableAutoRepeatOn(); };
  // The pause of a bare-usage tap; tests shorten it.
  int tapPauseMs = 100;

  QCoro::Task<> updateTrackpadSpeed();
  QCoro::Task<> updateKeyboardMode();
  // The four modifier flags become false; the release slots stay as they are.
  void resetModifiers();
  ~InputModel() override;

  // ---- Relative mouse mode ----
  // Disposes the relative-mouse model, forgets the page's hook and the window state's entry.
  void disposeRelativeMouseMode();
  bool relativeMouseMode() const { return relativeMouseMode_(); }
  cv::Observable<bool> &relativeMouseModeState() { return relativeMouseMode_; }
  RelativeMouseModel &relativeMouse() { return *relativeMouse_; }
  // Answers whether the request was taken (an enable turns the mode on once the lock centre is
  // computed). Turning it off cancels the page's pending pointer-lock centre update.
  bool setRelativeMouseMode(bool on);
  bool isRelativeMouseModeSupported() const;
  // Releases the modifier keys on the peer, then leaves the mode (the core asked for it).
  void exitRelativeMouseModeWithKeyRelease();
  void updatePointerLockCenter();
  QCoro::Task<> sendMobileRelativeMouseMove(double dx, double dy);
  void onWindowBlur();
  void onWindowFocus();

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
  // Android navigation: Back (a right click for peers before 1.3.8), Home (a wheel click) and
  // recent Apps (the wheel held for half a second).
  QCoro::Task<> onMobileBack();
  QCoro::Task<> onMobileHome() { return tap(QStringLiteral("wheel")); }
  QCoro::Task<> onMobileApps();
  int mobileAppsHoldMs = 500;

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

  // "down"/"up" then "up" of a named button, waiting for each.
  QCoro::Task<> tap(QString button);
  void tapDown(const QString &button) { sendMouse(QStringLiteral("down"), button); }
  void tapUp(const QString &button) { sendMouse(QStringLiteral("up"), button); }
  // A three-finger touch scroll of `steps` (not for a camera view).
  QCoro::Task<> scroll(int steps);

  // ---- Pointer over the remote image ----
  virtual void onPointDownImage(const PointerInput &event);
  virtual void onPointMoveImage(const PointerInput &event);
  virtual void onPointUpImage(const PointerInput &event);
  virtual void onPointHoverImage(const PointerInput &event);
  virtual void onPointerPanZoomStart(const WheelInput &event);
  virtual void onPointerPanZoomUpdate(const WheelInput &event);
  virtual void onPointerPanZoomEnd(const WheelInput &event);
  virtual void onPointerSignalImage(const WheelInput &event);

  // A button event map: "mousedown", "mouseup" or "mousemove" and the button value. Keeps the
  // buttons for the next event, so that a second button pressed during a drag goes as its press.
  struct MouseEventMap {
    int buttons = 0;
    QString type;
  };
  MouseEventMap getMouseEvent(int buttons, const QString &type);
  // What goes to the core for one pointer event: the type ("down", "up" or "" for a move), the
  // button value and the remote point (a move's) — or none.
  struct PeerMouse {
    QString type;
    int buttons = 0;
    QPointF point;
  };
  std::optional<PeerMouse> processEventToPeer(const MouseEventMap &evt, QPointF pos, bool moveCanvas = true,
                                              bool onExit = false, bool edgeScroll = false);
  std::optional<PeerMouse> handleMouse(const MouseEventMap &evt, QPointF pos, bool edgeScroll = false,
                                       bool moveCanvas = true, bool onExit = false);
  // Maps a window position (logical pixels) to a point of the peer's desktop and, for moves,
  // moves the canvas; sends nothing. A camera view's hover positions come here too.
  virtual std::optional<QPointF> handlePointerDevicePos(const QString &kind, bool isMove, const QString &type, double x,
                                                        double y, int buttons = 1, bool edgeScroll = false,
                                                        bool moveCanvas = true, bool onExit = false);
  // The pointer left the image at `pos`: the remote pointer goes to the display's edge there.
  virtual std::optional<PeerMouse> tryMoveEdgeOnExit(QPointF pos);
  // Re-sends a move to the last pointer position.
  std::optional<PeerMouse> refreshMousePos();
  // The size of the widget that shows the remote image.
  virtual void updateImageWidgetSize(QSize size);
  QSize imageWidgetSize() const { return imageWidgetSize_; }

  // ---- Pointer state ----
  bool pointerInside = false;
  bool movedSinceEnter = false;
  cv::Observable<bool> isPhysicalMouse{false};
  int lastButtons = 0;
  QPointF lastMousePos;
  bool handoffPending = false;
  std::optional<QRectF> currentWindowFrame;
  QList<RemoteWindowCoords> remoteWindowCoords;

  // ---- Wheel and trackpad ----
  double lastScale = 1.0;
  QPointF lastTrackpadDelta;
  QPointF trackpadRemainder;
  bool stopFling = true;
  bool flingRunning = false;
  int64_t lastWheelTime = 0;  // microseconds, 0 = none since the pointer entered or left
  // The wheel's clock in microseconds; tests replace it.
  std::function<int64_t()> nowUs = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  bool flingScheduled() const { return flingTimer_.isActive(); }
  void scheduleFling(double x, double y);
  // Stops a running fling at once: the pending step is cancelled, nothing blocks.
  void waitLastFlingDone();
  static QPointF filterTrackpadDeltaAxis(QPointF d);
  // An Android pan step: "pan_start", "pan_update" or "pan_end".
  void handlePointerEvent(const QString &type, QPointF point);

  // ---- Dragging across windows ----
  // Collects the other remote windows' records into `list` (each with its offset from this
  // window) and answers this window's frame, or none when it cannot be read. A failing query to
  // the main window raises.
  static QCoro::Task<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(cv::WindowContext &ctx,
                                                                          QList<RemoteWindowCoords> *list);
  // Schedules the collection for the next turn of the event loop and hands its result to `done`
  // while `owner` lives; a failing collection is logged and `done` is not called.
  using CollectedWindows = std::function<void(QList<RemoteWindowCoords>, std::optional<QRectF>)>;
  static void collectRemoteWindowsLater(QObject *owner, cv::WindowContext &ctx, CollectedWindows done);
  // The first record whose window contains (x, y) of this window, borders included; `ratio`
  // turns the position into the frames' units.
  static const RemoteWindowCoords *findRemoteCoords(const QList<RemoteWindowCoords> &list, double x, double y,
                                                    double ratio);
  // Frames of the multi-window facility are in logical pixels, like pointer positions.
  static constexpr double kFrameRatio = 1.0;

  // The page's routine that cancels its pending pointer-lock centre update.
  void setPointerLockCenterCanceller(std::function<void()> cancel) { cancelPointerLockCenter_ = std::move(cancel); }
  void clearPointerLockCenterCanceller() { cancelPointerLockCenter_ = nullptr; }

 private:
  struct Pressed {
    uint16_t usage = 0;
    std::optional<ModifierSlot> slot;
  };
  void sendMouseText(const QString &msg);
  void sendPointerText(const QString &msg);
  cv::CachedInstance<PlatformFFI *> platform_;  // the window's bridge, for the per-move and per-key calls
  QUuid sessionId() const;
  QString peerPlatform() const;
  bool blocked() const;
  bool useEdgeScroll() const;
  bool checkPeerControlProtected(double x, double y);
  void flingStep(double x, double y);
  void relativeRegionUpdate(const PointerInput &event);
  void collectRemoteWindows();

  cv::Observable<bool> relativeMouseMode_{false};
  std::unique_ptr<RelativeMouseModel> relativeMouse_;
  QString mirroredPeer_;
  QPointF touchRelativeRemainder_;
  QTimer flingTimer_;
  QPointF pendingFling_;
  std::optional<QPointF> viewOrigin_;  // the image region's top-left in the window
  bool entered_ = false;
  QSize imageWidgetSize_;
  std::function<void()> cancelPointerLockCenter_;
  void takeKey(const KeyInput &key);
  bool &flagOf(ModifierSlot slot);
  // An unmarked window-system key-up whose key the server still holds down is half of an
  // auto-repeat pair whose press may come a few milliseconds later (through the toolkit's reader
  // thread): it waits for that press at most this long. A key-up of a released key goes at once;
  // where the window system cannot be asked, every unmarked key-up waits. None of this applies
  // while the window system sends auto-repeat as presses alone.
  static constexpr int kRepeatPairWaitMs = 15;
  std::optional<KeyInput> pendingRelease_;
  // Keys down on the peer, by native scan code, and their order.
  QHash<uint32_t, Pressed> pressed_;
  QList<uint32_t> pressOrder_;
};
