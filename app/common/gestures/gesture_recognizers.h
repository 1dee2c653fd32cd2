// The recognizers of the touch gestures on a session's picture. Four of them are the usual ones
// (tap with a press timeout, double tap, long press, scale); three are this program's own:
//  - HoldTapMoveGestureRecognizer: a tap, then at the same place a second touch that is held or
//    dragged; reported as drag start, update and end.
//  - DoubleFinerTapGestureRecognizer: two fingers tapped at once, inside a 300 ms window.
//  - CustomTouchGestureRecognizer: a scale recognizer that sorts a touch sequence by its finger
//    count into a one-finger pan, a two-finger pinch and a three-finger vertical drag, with
//    debounced switches between them.
// All of them join the arena of each pointer that goes down on the region (see gesture_arena.h),
// take their time from the injected clock and call back on the caller's thread. A callback left
// unset is skipped.
#pragma once

#include <QPointF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/gestures/gesture_arena.h"

// The phases the custom touch recognizer reports.
enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
// "GestureState.<name>"
QString toString(GestureState state);

struct TapDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
using TapUpDetails = TapDownDetails;
struct DragStartDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
struct DragUpdateDetails {
  QPointF delta;
  QPointF globalPosition;
  QPointF localPosition;
};
struct DragEndDetails {
  QPointF velocity;
};
struct ScaleStartDetails {
  QPointF focalPoint;
};
struct ScaleUpdateDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1.0;  // relative to the span when the finger count last changed
  int pointerCount = 0;
};
struct ScaleEndDetails {
  QPointF velocity;
};
struct LongPressDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerDeviceKind> kind;
};
struct LongPressMoveUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
};

namespace gesture_consts {
inline constexpr int kTapPressTimeoutMs = 100;
inline constexpr int kLongPressMs = 500;
inline constexpr int kDoubleTapTimeoutMs = 300;
inline constexpr int kDoubleTapMinTimeMs = 40;
inline constexpr double kDoubleTapSlop = 100;
inline constexpr double kTouchSlop = 18;
inline constexpr double kPanSlop = 36;
inline constexpr double kScaleSlop = 18;
inline constexpr int kHoldTapMs = 300;
inline constexpr int kCustomDebounceMs = 200;
}  // namespace gesture_consts

// What every recognizer shares: the arena, the clock, the device filter.
struct TapTracker;

class GestureRecognizerBase : public GestureArenaMember {
 public:
  GestureRecognizerBase(GestureArena &arena, GestureClock &clock) : arena_(arena), clock_(clock) {}
  ~GestureRecognizerBase() override { arena_.forget(this); }
  // Whether the recognizer takes part in the pointer that goes down with `down`.
  virtual bool isPointerAllowed(const GesturePointerEvent &down) const;
  virtual void addAllowedPointer(const GesturePointerEvent &down) = 0;
  // Adds the pointer when allowed.
  void addPointer(const GesturePointerEvent &down) {
    if (isPointerAllowed(down)) addAllowedPointer(down);
  }

 protected:
  const void *routeOwner() const { return static_cast<const GestureArenaMember *>(this); }
  // Follows a new pointer down as a tap: entered in the arena, its events routed to `onEvent`,
  // kept in `trackers` under its pointer.
  std::shared_ptr<TapTracker> followTap(const GesturePointerEvent &down,
                                        std::map<int, std::shared_ptr<TapTracker>> &trackers,
                                        std::function<void(const GesturePointerEvent &)> onEvent);
  GestureArena &arena_;
  GestureClock &clock_;
};

// One followed pointer of the two tap recognizers of this program.
struct TapTracker {
  int pointer = 0;
  GestureArenaEntry entry;
  QPointF initialGlobalPosition;
  int initialButtons = 0;
  qint64 downAtMs = 0;
  bool tracking = false;
  bool isWithinGlobalTolerance(const GesturePointerEvent &e, double tolerance) const;
  bool hasElapsedMinTime(qint64 nowMs) const { return nowMs - downAtMs >= gesture_consts::kDoubleTapMinTimeMs; }
  bool hasSameButton(const GesturePointerEvent &e) const { return e.buttons == initialButtons; }
};

// A tap: a pointer down and up without moving beyond 18 px. The down is reported after the press
// timeout or when the tap wins, the up when the tap wins.
class TapGestureRecognizer : public GestureRecognizerBase {
 public:
  TapGestureRecognizer(GestureArena &arena, GestureClock &clock, int pressTimeoutMs = gesture_consts::kTapPressTimeoutMs);
  std::function<void(const TapDownDetails &)> onTapDown;
  std::function<void(const TapUpDetails &)> onTapUp;
  std::function<void()> onTap;
  bool isPointerAllowed(const GesturePointerEvent &down) const override;
  void addAllowedPointer(const GesturePointerEvent &down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void handleEvent(const GesturePointerEvent &e);
  void checkDown();
  void checkUp();
  void stopTracking(int pointer);
  void reset();
  int pressTimeoutMs_;
  GestureTimer deadline_;
  std::optional<GesturePointerEvent> down_, up_;
  std::optional<int> primary_;
  std::set<int> tracked_;
  std::map<int, GestureArenaEntry> entries_;
  bool sentTapDown_ = false;
  bool won_ = false;
};

// Two taps at the same place (within 100 px), the second at least 40 ms after the first's down
// and within 300 ms of its up.
class DoubleTapGestureRecognizer : public GestureRecognizerBase {
 public:
  DoubleTapGestureRecognizer(GestureArena &arena, GestureClock &clock);
  ~DoubleTapGestureRecognizer() override;
  std::function<void(const TapDownDetails &)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  bool isPointerAllowed(const GesturePointerEvent &down) const override;
  void addAllowedPointer(const GesturePointerEvent &down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;

 private:
  void trackTap(const GesturePointerEvent &down);
  void handleEvent(const GesturePointerEvent &e);
  void registerFirstTap(std::shared_ptr<TapTracker> t);
  void registerSecondTap(std::shared_ptr<TapTracker> t);
  void reject(std::shared_ptr<TapTracker> t);
  void freeze(TapTracker &t);
  void reset();
  GestureTimer timer_;
  std::shared_ptr<TapTracker> firstTap_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

// A pointer held 500 ms without moving beyond 18 px; then its moves and its up.
class LongPressGestureRecognizer : public GestureRecognizerBase {
 public:
  LongPressGestureRecognizer(GestureArena &arena, GestureClock &clock, int durationMs = gesture_consts::kLongPressMs);
  std::function<void(const LongPressDownDetails &)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails &)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  bool isPointerAllowed(const GesturePointerEvent &down) const override;
  void addAllowedPointer(const GesturePointerEvent &down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void handleEvent(const GesturePointerEvent &e);
  void stopTracking(int pointer);
  void reset();
  int durationMs_;
  GestureTimer deadline_;
  std::optional<GesturePointerEvent> down_;
  std::optional<int> primary_;
  std::set<int> tracked_;
  std::map<int, GestureArenaEntry> entries_;
  bool accepted_ = false;
};

class HoldTapMoveGestureRecognizer : public GestureRecognizerBase {
 public:
  HoldTapMoveGestureRecognizer(GestureArena &arena, GestureClock &clock);
  ~HoldTapMoveGestureRecognizer() override;
  std::function<void(const DragStartDetails &)> onHoldDragStart;
  std::function<void(const DragUpdateDetails &)> onHoldDragUpdate;
  std::function<void(const DragEndDetails &)> onHoldDragEnd;
  bool isPointerAllowed(const GesturePointerEvent &down) const override;
  void addAllowedPointer(const GesturePointerEvent &down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  // Back to idle (also what disposal does).
  void dispose() { reset(); }
  bool isStarted() const { return isStart_; }

 private:
  void trackTap(const GesturePointerEvent &down);
  void handleEvent(const GesturePointerEvent &e);
  void registerFirstTap(std::shared_ptr<TapTracker> t);
  void registerSecondTap(std::shared_ptr<TapTracker> t);
  void resolveStart();
  void reject(std::shared_ptr<TapTracker> t);
  void stopFollowing(TapTracker &t);
  void reset();
  bool isStart_ = false;
  GestureTimer firstTapUpTimer_;
  GestureTimer secondTapDownTimer_;
  std::shared_ptr<TapTracker> firstTap_, secondTap_;
  std::optional<GesturePointerEvent> lastDownEvent_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

class DoubleFinerTapGestureRecognizer : public GestureRecognizerBase {
 public:
  DoubleFinerTapGestureRecognizer(GestureArena &arena, GestureClock &clock);
  ~DoubleFinerTapGestureRecognizer() override;
  std::function<void(const TapDownDetails &)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails &)> onDoubleFinerTap;
  bool isPointerAllowed(const GesturePointerEvent &down) const override;
  void addAllowedPointer(const GesturePointerEvent &down) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() { reset(); }

 private:
  void trackTap(const GesturePointerEvent &down);
  void handleEvent(const GesturePointerEvent &e);
  void timeoutCheck();
  void resolveTap();
  void reject(std::shared_ptr<TapTracker> t);
  void reset();
  GestureTimer firstTapDownTimer_;
  std::optional<GesturePointerEvent> firstDownEvent_;
  bool isStart_ = false;
  std::set<int> upPointers_;
  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

// Follows every pointer of a sequence: the focal point (their mean), the span (their mean
// distance from it) and the scale (span over the span when the finger count last changed). Wins
// the arena once the focal point moved beyond 36 px or the span changed beyond 18 px; then
// reports each move, and the end when the last finger goes up.
class ScaleGestureRecognizer : public GestureRecognizerBase {
 public:
  ScaleGestureRecognizer(GestureArena &arena, GestureClock &clock);
  std::function<void(const ScaleStartDetails &)> onStart;
  std::function<void(const ScaleUpdateDetails &)> onUpdate;
  std::function<void(const ScaleEndDetails &)> onEnd;
  void addAllowedPointer(const GesturePointerEvent &down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  int pointerCount() const { return static_cast<int>(points_.size()); }

 private:
  enum class Phase { ready, possible, accepted, started };
  void handleEvent(const GesturePointerEvent &e);
  void reconfigure();
  void stopTracking(int pointer);
  QPointF focal(bool local) const;
  double span() const;
  Phase phase_ = Phase::ready;
  std::map<int, QPointF> points_, localPoints_;
  std::map<int, GestureArenaEntry> entries_;
  QPointF initialFocal_, lastFocal_;
  double initialSpan_ = 0;
};

class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
 public:
  CustomTouchGestureRecognizer(GestureArena &arena, GestureClock &clock);
  std::function<void(const DragStartDetails &)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails &)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails &)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const ScaleStartDetails &)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails &)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails &)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails &)> onThreeFingerVerticalDragUpdate;
  void rejectGesture(int pointer) override;
  GestureState currentState() const { return currentState_; }

 private:
  void update(const ScaleUpdateDetails &d);
  void end(const ScaleEndDetails &e);
  void oneFingerStartDebounce(const ScaleUpdateDetails &d);
  void twoFingerStartDebounce(const ScaleUpdateDetails &d);
  GestureState currentState_ = GestureState::none;
  GestureTimer debounce_;
};
