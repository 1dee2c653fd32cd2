/*
 * Turns pointer events into taps, double taps, long presses, a tap followed by a drag, two-finger
 * taps and pans or scales. On taking a down event a recognizer joins the pointer's arena and adds
 * a route; later events reach handleEvent, and the verdict arrives through acceptGesture or
 * rejectGesture. Those two can run inside resolve and change the recognizer's own maps, so loops
 * that resolve or reject walk a copy. Recognizers that need more than one tap hold the arena, or
 * the sweep at the first up would decide too early.
 */
#include "gesture_recognizers.h"

#include <QLineF>
#include <cmath>
#include <exception>
#include <vector>

#include "log.h"

namespace {

double gestureDistance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

}  // namespace

QString toString(GestureState state) {
  switch (state) {
    case GestureState::none: return QStringLiteral("GestureState.none");
    case GestureState::oneFingerPan: return QStringLiteral("GestureState.oneFingerPan");
    case GestureState::twoFingerScale: return QStringLiteral("GestureState.twoFingerScale");
    case GestureState::threeFingerVerticalDrag: return QStringLiteral("GestureState.threeFingerVerticalDrag");
  }
  // Reached just for a value outside the enumeration; gives a null string.
  return {};
}

bool GestureRecognizerBase::isPointerAllowed(const GesturePointerEvent &down) const {
  return down.kind != PointerDeviceKind::trackpad;
}

// Common start for recognizers that follow single taps: joins the arena, notes where, when and
// with which buttons the pointer went down, and routes its further events to `onEvent`. The
// tracker is shared, as it may outlive its map entry, for example as a remembered first tap.
std::shared_ptr<TapTracker> GestureRecognizerBase::followTap(const GesturePointerEvent &down,
                                                             std::map<int, std::shared_ptr<TapTracker>> &trackers,
                                                             std::function<void(const GesturePointerEvent &)> onEvent) {
  auto t = std::make_shared<TapTracker>();
  t->pointer = down.pointer;
  t->entry = arena_.add(down.pointer, this);
  t->initialGlobalPosition = down.position;
  t->initialButtons = down.buttons;
  t->downAtMs = clock_.nowMs();
  t->tracking = true;
  trackers[down.pointer] = t;
  arena_.addRoute(down.pointer, routeOwner(), std::move(onEvent));
  return t;
}

bool TapTracker::isWithinGlobalTolerance(const GesturePointerEvent &e, double tolerance) const {
  // Measured from the down point in window coordinates, so slow drift adds up; a distance equal to
  // the tolerance still passes.
  return gestureDistance(e.position, initialGlobalPosition) <= tolerance;
}

// ---- TapGestureRecognizer ----

TapGestureRecognizer::TapGestureRecognizer(GestureArena &arena, GestureClock &clock, int pressTimeoutMs)
    : GestureRecognizerBase(arena, clock), pressTimeoutMs_(pressTimeoutMs), deadline_(clock) {}

bool TapGestureRecognizer::isPointerAllowed(const GesturePointerEvent &down) const {
  // Without a tap callback the recognizer stays out of the arena and does not compete with the
  // others.
  return GestureRecognizerBase::isPointerAllowed(down) && down.buttons == 1 && (onTapDown || onTapUp || onTap);
}

// The first finger becomes the primary and defines the tap. Further fingers are followed too, but
// their events do not produce a tap.
void TapGestureRecognizer::addAllowedPointer(const GesturePointerEvent &down) {
  if (!primary_) {
    // A finished tap that never won is forgotten when a new one starts.
    if (down_ && up_) reset();
    down_ = down;
    primary_ = down.pointer;
    // Reports the tap-down after the timeout even if the arena is still undecided, so a press can
    // give feedback before it has won.
    deadline_.start(pressTimeoutMs_, [this] {
      if (primary_) checkDown();
    });
  }
  if (!down_) return;
  tracked_.insert(down.pointer);
  entries_[down.pointer] = arena_.add(down.pointer, this);
  arena_.addRoute(down.pointer, routeOwner(), [this](const GesturePointerEvent &e) { handleEvent(e); });
}

void TapGestureRecognizer::handleEvent(const GesturePointerEvent &e) {
  if (primary_ && e.pointer == *primary_) {
    if (e.type == GesturePointerEvent::Type::move && gestureDistance(e.position, down_->position) > gesture_consts::kTouchSlop) {
      // A drag, not a tap.
      const int p = *primary_;
      for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(false);
      stopTracking(p);
      return;
    }
    if (e.type == GesturePointerEvent::Type::up) {
      // The up is kept because the win may come later: if the arena is undecided now,
      // acceptGesture finds up_ set and finishes the tap.
      up_ = e;
      checkUp();
    } else if (e.type == GesturePointerEvent::Type::cancel) {
      for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(false);
    }
  }
  if (e.type == GesturePointerEvent::Type::up || e.type == GesturePointerEvent::Type::cancel) stopTracking(e.pointer);
}

void TapGestureRecognizer::stopTracking(int pointer) {
  arena_.removeRoute(pointer, routeOwner());
  tracked_.erase(pointer);
  // The primary stays set until the last followed finger is gone, so a finger added meanwhile
  // cannot take its role.
  if (tracked_.empty()) {
    deadline_.cancel();
    primary_.reset();
  }
}

void TapGestureRecognizer::checkDown() {
  // Called by the deadline and by acceptGesture, whichever comes first; the flag keeps the
  // callback to one call for a tap.
  if (sentTapDown_ || !down_) return;
  sentTapDown_ = true;
  if (onTapDown) onTapDown(TapDownDetails{down_->position, down_->localPosition, down_->kind});
}

void TapGestureRecognizer::checkUp() {
  // Needs both the win and the up, which may come in either order; each of the two calls here and
  // the later one completes the tap.
  if (!won_ || !up_ || !down_) return;
  // Copied out first, because reset clears up_.
  const TapUpDetails details{up_->position, up_->localPosition, up_->kind};
  reset();
  if (onTapUp) onTapUp(details);
  if (onTap) onTap();
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  entries_.erase(pointer);
  if (!down_ || pointer != down_->pointer) return;
  // A quick tap can win before the deadline has passed; this puts its tap-down ahead of its
  // tap-up.
  checkDown();
  won_ = true;
  checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  entries_.erase(pointer);
  if (down_ && pointer == down_->pointer) {
    // Stops the route and, with no other finger followed, the deadline, so no tap-down is reported
    // for a lost pointer.
    stopTracking(pointer);
    reset();
  }
}

void TapGestureRecognizer::reset() {
  sentTapDown_ = false;
  won_ = false;
  up_.reset();
  down_.reset();
}

// ---- DoubleTapGestureRecognizer ----

DoubleTapGestureRecognizer::DoubleTapGestureRecognizer(GestureArena &arena, GestureClock &clock)
    : GestureRecognizerBase(arena, clock), timer_(clock) {}

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() { timer_.cancel(); }

bool DoubleTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent &down) const {
  // The button and callback tests apply to a first tap only. With one waiting, another button must
  // get through, as addAllowedPointer compares it and starts over.
  if (firstTap_ == nullptr && (down.buttons != 1 || (!onDoubleTapDown && !onDoubleTap))) return false;
  return GestureRecognizerBase::isPointerAllowed(down);
}

void DoubleTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent &down) {
  if (firstTap_) {
    // A down too far from the first tap is ignored; the first tap goes on waiting for its timeout.
    if (!firstTap_->isWithinGlobalTolerance(down, gesture_consts::kDoubleTapSlop)) return;
    // Near enough, but failing the time or button test: the old first tap is given up and this
    // down becomes a new first tap.
    if (!firstTap_->hasElapsedMinTime(clock_.nowMs()) || !firstTap_->hasSameButton(down)) {
      reset();
      trackTap(down);
      return;
    }
    // Reported when the second finger lands, before the double tap is certain; moving that finger
    // beyond the slop ends it without onDoubleTap.
    if (onDoubleTapDown) onDoubleTapDown(TapDownDetails{down.position, down.localPosition, down.kind});
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const GesturePointerEvent &down) {
  // The timeout covers the gap from the first up to the next down, not the time the second finger
  // stays down.
  timer_.cancel();
  followTap(down, trackers_, [this](const GesturePointerEvent &e) { handleEvent(e); });
}

void DoubleTapGestureRecognizer::handleEvent(const GesturePointerEvent &e) {
  auto it = trackers_.find(e.pointer);
  if (it == trackers_.end()) return;
  // This copy keeps the tracker alive while the functions below erase it from the map.
  std::shared_ptr<TapTracker> t = it->second;
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      if (!firstTap_) registerFirstTap(t);
      else registerSecondTap(t);
      break;
    case GesturePointerEvent::Type::move:
      if (!t->isWithinGlobalTolerance(e, gesture_consts::kTouchSlop)) reject(t);
      break;
    case GesturePointerEvent::Type::cancel: reject(t); break;
    case GesturePointerEvent::Type::down: break;
  }
}

// Ends event delivery but leaves the arena place alone, so a first tap can stop listening and
// still compete.
void DoubleTapGestureRecognizer::freeze(TapTracker &t) {
  if (!t.tracking) return;
  t.tracking = false;
  arena_.removeRoute(t.pointer, routeOwner());
}

void DoubleTapGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> t) {
  timer_.start(gesture_consts::kDoubleTapTimeoutMs, [this] { reset(); });
  // The sweep after the up would otherwise give the pointer to the first member, such as a single
  // tap, before a second tap had its chance.
  arena_.hold(t->pointer, this);
  freeze(*t);
  trackers_.erase(t->pointer);
  // Other fingers down meanwhile are not part of this double tap.
  for (auto &[p, other] : std::map<int, std::shared_ptr<TapTracker>>(trackers_)) reject(other);
  // Set after the loop on purpose: with a first tap set, reject() resets everything as soon as no
  // tracker is left.
  firstTap_ = t;
}

void DoubleTapGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> t) {
  std::shared_ptr<TapTracker> first = firstTap_;
  // Both pointers are claimed, so rivals lose the first tap as well as the second. The callback
  // comes last, when the state is cleared for a new double tap.
  first->entry.resolve(true);
  t->entry.resolve(true);
  freeze(*t);
  trackers_.erase(t->pointer);
  reset();
  if (onDoubleTap) onDoubleTap();
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> t) {
  // Erased before resolving, since resolve calls rejectGesture, which looks the pointer up in this
  // map.
  trackers_.erase(t->pointer);
  t->entry.resolve(false);
  freeze(*t);
  // While a first tap waits, losing it or the last followed finger ends the whole attempt.
  if (firstTap_) {
    if (t == firstTap_) reset();
    else if (trackers_.empty()) reset();
  }
}

void DoubleTapGestureRecognizer::reset() {
  timer_.cancel();
  if (firstTap_) {
    std::shared_ptr<TapTracker> first = firstTap_;
    // Cleared before reject(), which would otherwise come back here for the same tap.
    firstTap_ = nullptr;
    reject(first);
    // With this member out, an arena whose sweep was put off can be decided for those that remain;
    // that is how a lone single tap gets through after the timeout.
    arena_.release(first->pointer, this);
  }
  for (auto &[p, t] : std::map<int, std::shared_ptr<TapTracker>>(trackers_)) reject(t);
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  // The lost pointer is either still followed or is the waiting first tap, which has already left
  // the map.
  std::shared_ptr<TapTracker> t;
  if (auto it = trackers_.find(pointer); it != trackers_.end()) t = it->second;
  else if (firstTap_ && firstTap_->pointer == pointer) t = firstTap_;
  if (t) reject(t);
}

// ---- LongPressGestureRecognizer ----

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureArena &arena, GestureClock &clock, int durationMs)
    : GestureRecognizerBase(arena, clock), durationMs_(durationMs), deadline_(clock) {}

bool LongPressGestureRecognizer::isPointerAllowed(const GesturePointerEvent &down) const {
  return GestureRecognizerBase::isPointerAllowed(down) && down.buttons == 1 &&
         (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp);
}

// Each finger joins its arena and is followed, but only the first becomes the primary and starts
// the deadline.
void LongPressGestureRecognizer::addAllowedPointer(const GesturePointerEvent &down) {
  tracked_.insert(down.pointer);
  entries_[down.pointer] = arena_.add(down.pointer, this);
  arena_.addRoute(down.pointer, routeOwner(), [this](const GesturePointerEvent &e) { handleEvent(e); });
  if (primary_) return;
  primary_ = down.pointer;
  down_ = down;
  accepted_ = false;
  deadline_.start(durationMs_, [this] {
    if (!primary_ || accepted_) return;
    // Held long enough: the long press claims every pointer it follows.
    for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(true);
  });
}

void LongPressGestureRecognizer::handleEvent(const GesturePointerEvent &e) {
  if (primary_ && e.pointer == *primary_) {
    switch (e.type) {
      case GesturePointerEvent::Type::down:
        // The down arrives through the route, so this callback depends on the down event being
        // routed after addAllowedPointer.
        if (onLongPressDown) onLongPressDown(LongPressDownDetails{e.position, e.localPosition, e.kind});
        break;
      case GesturePointerEvent::Type::move:
        // The same movement means two things: after the win it is reported as a drag of the press,
        // before it a move beyond the slop gives the press up.
        if (accepted_) {
          if (onLongPressMoveUpdate) onLongPressMoveUpdate(LongPressMoveUpdateDetails{e.position, e.localPosition});
        } else if (gestureDistance(e.position, down_->position) > gesture_consts::kTouchSlop) {
          for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(false);
          stopTracking(e.pointer);
          reset();
          return;
        }
        break;
      case GesturePointerEvent::Type::up:
        if (accepted_) {
          reset();
          // Needed here because this branch returns before the common stopTracking at the end.
          stopTracking(e.pointer);
          if (onLongPressUp) onLongPressUp();
          return;
        }
        // Lifted before winning: not a long press, so the other members get the pointer.
        for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(false);
        reset();
        break;
      case GesturePointerEvent::Type::cancel:
        for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(false);
        reset();
        break;
    }
  }
  if (e.type == GesturePointerEvent::Type::up || e.type == GesturePointerEvent::Type::cancel) stopTracking(e.pointer);
}

void LongPressGestureRecognizer::acceptGesture(int pointer) {
  entries_.erase(pointer);
  // Wins of other fingers just drop their entries, so onLongPress runs once for a press. The win
  // comes from the deadline or from the rivals leaving.
  if (!primary_ || pointer != *primary_ || accepted_) return;
  accepted_ = true;
  deadline_.cancel();
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
  entries_.erase(pointer);
  if (primary_ && pointer == *primary_) {
    stopTracking(pointer);
    reset();
  }
}

void LongPressGestureRecognizer::stopTracking(int pointer) {
  arena_.removeRoute(pointer, routeOwner());
  tracked_.erase(pointer);
  if (tracked_.empty()) primary_.reset();
}

// Leaves tracked_ and entries_ alone: fingers still down are removed by their own up or cancel.
// With primary_ cleared, the next down can start a new press meanwhile.
void LongPressGestureRecognizer::reset() {
  deadline_.cancel();
  accepted_ = false;
  primary_.reset();
  down_.reset();
}

// ---- HoldTapMoveGestureRecognizer ----

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(GestureArena &arena, GestureClock &clock)
    : GestureRecognizerBase(arena, clock), firstTapUpTimer_(clock), secondTapDownTimer_(clock) {}

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const GesturePointerEvent &down) const {
  // As with the double tap, the button and callback tests are skipped once a first tap is waiting,
  // and addAllowedPointer compares the down with it instead.
  if (!firstTap_ && (down.buttons != 1 || (!onHoldDragStart && !onHoldDragUpdate && !onHoldDragEnd))) return false;
  return GestureRecognizerBase::isPointerAllowed(down);
}

// Sequence: a tap, then a second press nearby that is held or moved. The first up makes firstTap_,
// the routed down of the next finger makes secondTap_, and resolveStart begins the drag.
void HoldTapMoveGestureRecognizer::addAllowedPointer(const GesturePointerEvent &down) {
  if (firstTap_) {
    if (!firstTap_->isWithinGlobalTolerance(down, gesture_consts::kDoubleTapSlop)) return;
    // A failed time or button test drops the first tap, and trackTap below then follows this down
    // as a new first tap.
    if (!firstTap_->hasElapsedMinTime(clock_.nowMs()) || !firstTap_->hasSameButton(down)) reset();
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const GesturePointerEvent &down) {
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
  // Kept for the device kind given in the start details.
  lastDownEvent_ = down;
  followTap(down, trackers_, [this](const GesturePointerEvent &e) { handleEvent(e); });
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointerEvent &e) {
  auto it = trackers_.find(e.pointer);
  if (it == trackers_.end()) return;
  std::shared_ptr<TapTracker> t = it->second;
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      if (!firstTap_ && !secondTap_) {
        registerFirstTap(t);
      } else if (firstTap_ && !secondTap_) {
        reject(t);
      } else if (secondTap_ && secondTap_->pointer == e.pointer) {
        if (onHoldDragEnd) {
          onHoldDragEnd(DragEndDetails{});
          secondTap_ = nullptr;
          isStart_ = false;
        }
      }
      break;
    case GesturePointerEvent::Type::down:
      // The second press counts from its down event, delivered by the route trackTap has just
      // added; it does not wait for an up.
      if (firstTap_ && !secondTap_) registerSecondTap(t);
      break;
    case GesturePointerEvent::Type::move:
      // Movement within the slop of the down point is not acted on, so a slightly unsteady finger
      // does not start the drag.
      if (t->isWithinGlobalTolerance(e, gesture_consts::kTouchSlop)) break;
      if (firstTap_ && firstTap_->pointer == e.pointer) {
        reject(t);
      } else if (secondTap_ && secondTap_->pointer == e.pointer) {
        // Moving beyond the slop starts the drag at once instead of waiting for the hold timer.
        if (!isStart_) resolveStart();
        if (onHoldDragUpdate) onHoldDragUpdate(DragUpdateDetails{e.delta, e.position, e.localPosition});
      }
      break;
    case GesturePointerEvent::Type::cancel: reject(t); break;
  }
}

void HoldTapMoveGestureRecognizer::stopFollowing(TapTracker &t) {
  if (!t.tracking) return;
  t.tracking = false;
  arena_.removeRoute(t.pointer, routeOwner());
}

void HoldTapMoveGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> t) {
  if (!firstTapUpTimer_.isActive()) firstTapUpTimer_.start(gesture_consts::kHoldTapMs, [this] { reset(); });
  // Keeps the first pointer undecided after its up; the timer above limits how long the other
  // members wait for it.
  arena_.hold(t->pointer, this);
  stopFollowing(*t);
  trackers_.erase(t->pointer);
  firstTap_ = t;
}

void HoldTapMoveGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> t) {
  if (firstTap_) {
    firstTapUpTimer_.cancel();
    stopFollowing(*firstTap_);
    firstTap_ = nullptr;
  }
  // Keeping still is enough too: after this time the drag starts without any movement.
  if (!secondTapDownTimer_.isActive()) secondTapDownTimer_.start(gesture_consts::kHoldTapMs, [this] { resolveStart(); });
  arena_.hold(t->pointer, this);
  secondTap_ = t;
}

void HoldTapMoveGestureRecognizer::resolveStart() {
  // Reached by the timer or by the first large move; stopping the timer keeps it from starting the
  // same drag again.
  secondTapDownTimer_.cancel();
  if (firstTap_) firstTap_->entry.resolve(true);
  if (secondTap_) secondTap_->entry.resolve(true);
  isStart_ = true;
  // The start details carry null positions and the device kind of the last down; real positions
  // come with the updates.
  if (onHoldDragStart)
    onHoldDragStart(DragStartDetails{QPointF(), QPointF(), lastDownEvent_ ? std::optional(lastDownEvent_->kind) : std::nullopt});
}

void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> t) {
  isStart_ = false;
  try {
    trackers_.erase(t->pointer);
    t->entry.resolve(false);
    stopFollowing(*t);
    // One refused pointer ends the whole sequence. This recursion stops because the tracker has
    // left the map and reset clears firstTap_ before rejecting it.
    reset();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to _reject:") + QString::fromUtf8(e.what()));
  }
}

void HoldTapMoveGestureRecognizer::reset() {
  isStart_ = false;
  firstTapUpTimer_.cancel();
  secondTapDownTimer_.cancel();
  if (firstTap_) {
    std::shared_ptr<TapTracker> first = firstTap_;
    // Cleared before reject(), which calls reset again.
    firstTap_ = nullptr;
    reject(first);
    arena_.release(first->pointer, this);
    if (secondTap_) {
      std::shared_ptr<TapTracker> second = secondTap_;
      secondTap_ = nullptr;
      reject(second);
      arena_.release(second->pointer, this);
    }
  }
  firstTap_ = nullptr;
  secondTap_ = nullptr;
  // Walks a copy, as each reject erases from the map.
  for (auto &[p, t] : std::map<int, std::shared_ptr<TapTracker>>(trackers_)) reject(t);
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  std::shared_ptr<TapTracker> t;
  // A second press is found here as well, since it stays in trackers_ while it is followed; the
  // first tap was taken out at its up.
  if (auto it = trackers_.find(pointer); it != trackers_.end()) t = it->second;
  else if (firstTap_ && firstTap_->pointer == pointer) t = firstTap_;
  if (t) reject(t);
}

// ---- DoubleFinerTapGestureRecognizer ----

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(GestureArena &arena, GestureClock &clock)
    : GestureRecognizerBase(arena, clock), firstTapDownTimer_(clock) {}

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() { firstTapDownTimer_.cancel(); }

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent &down) const {
  if (down.buttons != 1 || (!onDoubleFinerTapDown && !onDoubleFinerTap)) return false;
  return GestureRecognizerBase::isPointerAllowed(down);
}

// The first down opens a time window, and later downs inside it are reported through
// onDoubleFinerTapDown. The verdict falls in timeoutCheck, when the window closes, not at the
// second up.
void DoubleFinerTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent &down) {
  cv::log(QStringLiteral("addAllowedPointer"));
  if (!isStart_) {
    isStart_ = true;
    firstDownEvent_ = down;
    if (!firstTapDownTimer_.isActive()) firstTapDownTimer_.start(gesture_consts::kHoldTapMs, [this] { timeoutCheck(); });
  } else if (onDoubleFinerTapDown) {
    // A std::exception from the callback is logged and goes no further, so the finger is still
    // followed below.
    try {
      onDoubleFinerTapDown(TapDownDetails{down.position, down.localPosition, down.kind});
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("onDoubleFinerTapDown failed: ") + QString::fromUtf8(e.what()));
    }
  }
  trackTap(down);
}

void DoubleFinerTapGestureRecognizer::trackTap(const GesturePointerEvent &down) {
  followTap(down, trackers_, [this](const GesturePointerEvent &e) { handleEvent(e); });
  // Without the hold, the sweep at a finger's up would settle its arena before the window closes.
  arena_.hold(down.pointer, this);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const GesturePointerEvent &e) {
  auto it = trackers_.find(e.pointer);
  if (it == trackers_.end()) return;
  std::shared_ptr<TapTracker> t = it->second;
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      cv::log(QStringLiteral("PointerUpEvent"));
      // Just counted: the tracker stays in the map, so resolveTap can still claim this pointer
      // after its up.
      upPointers_.insert(e.pointer);
      break;
    case GesturePointerEvent::Type::move:
      if (!t->isWithinGlobalTolerance(e, gesture_consts::kTouchSlop)) reject(t);
      break;
    case GesturePointerEvent::Type::cancel: reject(t); break;
    case GesturePointerEvent::Type::down: break;
  }
}

void DoubleFinerTapGestureRecognizer::timeoutCheck() {
  isStart_ = false;
  // Exactly two fingers must have been lifted within the window: one or three lead to reset. A
  // finger still down is not counted.
  if (upPointers_.size() == 2) resolveTap();
  else reset();
  upPointers_.clear();
}

void DoubleFinerTapGestureRecognizer::resolveTap() {
  if (onDoubleFinerTap) onDoubleFinerTap(TapDownDetails{QPointF(), QPointF(), firstDownEvent_ ? std::optional(firstDownEvent_->kind) : std::nullopt});
  // The callback has already run at this point. Claiming each followed pointer makes its rivals
  // lose it, and the rejections in reset then find the arenas decided.
  for (auto &[p, t] : std::map<int, std::shared_ptr<TapTracker>>(trackers_)) t->entry.resolve(true);
  reset();
}

void DoubleFinerTapGestureRecognizer::reject(std::shared_ptr<TapTracker> t) {
  // Out of the map before resolve, because that calls rejectGesture, which would find the tracker
  // again.
  trackers_.erase(t->pointer);
  t->entry.resolve(false);
  if (t->tracking) {
    t->tracking = false;
    arena_.removeRoute(t->pointer, routeOwner());
  }
  // A rejected finger's later up does not count.
  upPointers_.erase(t->pointer);
}

void DoubleFinerTapGestureRecognizer::reset() {
  firstTapDownTimer_.cancel();
  // Rejecting also removes this member's hold, so sweeps that were put off can go ahead for the
  // remaining members.
  for (auto &[p, t] : std::map<int, std::shared_ptr<TapTracker>>(trackers_)) reject(t);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  // Passed by value, so the tracker survives its erase from the map inside reject().
  if (auto it = trackers_.find(pointer); it != trackers_.end()) reject(it->second);
}

// ---- ScaleGestureRecognizer ----

ScaleGestureRecognizer::ScaleGestureRecognizer(GestureArena &arena, GestureClock &clock)
    : GestureRecognizerBase(arena, clock) {}

// Phases run from ready to possible with the first finger, to accepted when the arena is won, and
// to started with the first move after that. Fingers may join or leave at any point, and the
// measurements are then taken anew.
void ScaleGestureRecognizer::addAllowedPointer(const GesturePointerEvent &down) {
  entries_[down.pointer] = arena_.add(down.pointer, this);
  arena_.addRoute(down.pointer, routeOwner(), [this](const GesturePointerEvent &e) { handleEvent(e); });
  points_[down.pointer] = down.position;
  localPoints_[down.pointer] = down.localPosition;
  if (phase_ == Phase::ready) phase_ = Phase::possible;
  reconfigure();
  // Joining a gesture that already won: the new finger belongs to it too.
  if (phase_ == Phase::accepted || phase_ == Phase::started) entries_[down.pointer].resolve(true);
}

QPointF ScaleGestureRecognizer::focal(bool local) const {
  const auto &pts = local ? localPoints_ : points_;
  // No points give a null point instead of a division by zero.
  if (pts.empty()) return {};
  QPointF sum;
  for (const auto &[p, at] : pts) sum += at;
  return sum / static_cast<double>(pts.size());
}

// Mean distance of the fingers from their focal point: at (0,0) and (100,0) the focal point is
// (50,0) and the span 50. A single finger has span 0.
double ScaleGestureRecognizer::span() const {
  if (points_.empty()) return 0;
  const QPointF f = focal(false);
  double total = 0;
  for (const auto &[p, at] : points_) total += gestureDistance(at, f);
  return total / static_cast<double>(points_.size());
}

// Takes the present fingers as the new baseline. Without it a second finger at (100,0) beside one
// at (0,0) would look like a pan by 50, and the scale would jump.
void ScaleGestureRecognizer::reconfigure() {
  initialFocal_ = focal(false);
  lastFocal_ = initialFocal_;
  initialSpan_ = span();
}

void ScaleGestureRecognizer::handleEvent(const GesturePointerEvent &e) {
  // Ignores pointers that were already lifted or rejected.
  if (!points_.count(e.pointer)) return;
  switch (e.type) {
    case GesturePointerEvent::Type::down: return;
    case GesturePointerEvent::Type::move: {
      points_[e.pointer] = e.position;
      localPoints_[e.pointer] = e.localPosition;
      const QPointF f = focal(false);
      const double s = span();
      if (phase_ == Phase::possible &&
          (std::abs(s - initialSpan_) > gesture_consts::kScaleSlop || gestureDistance(f, initialFocal_) > gesture_consts::kPanSlop)) {
        // Either enough spreading or enough movement claims all fingers. On a closed arena
        // acceptGesture runs inside resolve and moves phase_ to accepted, so the tests below can
        // start the gesture in this same event.
        for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(true);
      }
      if (phase_ == Phase::accepted) {
        phase_ = Phase::started;
        if (onStart) onStart(ScaleStartDetails{f});
      }
      if (phase_ == Phase::started) {
        ScaleUpdateDetails d;
        d.focalPoint = f;
        d.localFocalPoint = focal(true);
        // Movement since the previous event, not since the start.
        d.focalPointDelta = f - lastFocal_;
        // Relative to the last baseline: a span growing from 50 to 75 gives 1.5. One finger has
        // span 0 and reports 1.0.
        d.scale = initialSpan_ > 0 ? s / initialSpan_ : 1.0;
        d.pointerCount = static_cast<int>(points_.size());
        lastFocal_ = f;
        if (onUpdate) onUpdate(d);
      } else {
        // Followed while undecided too, so the first update does not contain the whole distance
        // covered before the win.
        lastFocal_ = f;
      }
      return;
    }
    case GesturePointerEvent::Type::up:
    case GesturePointerEvent::Type::cancel:
      points_.erase(e.pointer);
      localPoints_.erase(e.pointer);
      stopTracking(e.pointer);
      if (points_.empty()) {
        // Remembered before the phase changes. A gesture that never started gets no onEnd.
        const bool wasStarted = phase_ == Phase::started;
        // All fingers are up without a win, so the pointers are left to the other members.
        if (phase_ == Phase::possible)
          for (auto &[pointer, entry] : std::map<int, GestureArenaEntry>(entries_)) entry.resolve(false);
        phase_ = Phase::ready;
        if (wasStarted && onEnd) onEnd(ScaleEndDetails{});
      } else {
        // The gesture goes on with the remaining fingers, measured from where they are now.
        reconfigure();
      }
      return;
  }
}

void ScaleGestureRecognizer::stopTracking(int pointer) { arena_.removeRoute(pointer, routeOwner()); }

void ScaleGestureRecognizer::acceptGesture(int pointer) {
  entries_.erase(pointer);
  // The first finger won moves the phase on; wins of further fingers leave it as it is.
  if (phase_ == Phase::possible) phase_ = Phase::accepted;
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  entries_.erase(pointer);
  points_.erase(pointer);
  localPoints_.erase(pointer);
  stopTracking(pointer);
  // Losing one finger does not end the gesture for the others; with none left the phase returns to
  // ready, and onEnd is not called from here.
  if (points_.empty()) phase_ = Phase::ready;
  else reconfigure();
}

// ---- CustomTouchGestureRecognizer ----

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureArena &arena, GestureClock &clock)
    : ScaleGestureRecognizer(arena, clock), debounce_(clock) {
  cv::log(QStringLiteral("CustomTouchGestureRecognizer init"));
  // The base class's onUpdate and onEnd feed the state handling here, so assigning either of them
  // from outside would cut it off.
  onUpdate = [this](const ScaleUpdateDetails &d) { update(d); };
  onEnd = [this](const ScaleEndDetails &e) { end(e); };
}

void CustomTouchGestureRecognizer::update(const ScaleUpdateDetails &d) {
  // Each update stops a pending switch and may start it again below, so a debounced switch happens
  // only after the updates have paused for the whole debounce time.
  debounce_.cancel();
  if (d.pointerCount == 1 && currentState_ != GestureState::oneFingerPan) {
    oneFingerStartDebounce(d);
  } else if (d.pointerCount == 2 && currentState_ != GestureState::twoFingerScale) {
    twoFingerStartDebounce(d);
  } else if (d.pointerCount == 3 && currentState_ != GestureState::threeFingerVerticalDrag) {
    // Three fingers switch at once, without a debounce or a start callback.
    currentState_ = GestureState::threeFingerVerticalDrag;
    cv::log(QStringLiteral("start threeFingerScale"));
  }
  const DragUpdateDetails drag{d.focalPointDelta, d.focalPoint, d.localFocalPoint};
  // Goes by the state, not the finger count: after one of two scaling fingers lifts, updates still
  // go to the scale callback until the switch has happened.
  switch (currentState_) {
    case GestureState::none: break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(drag);
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(drag);
      break;
  }
}

void CustomTouchGestureRecognizer::oneFingerStartDebounce(const ScaleUpdateDetails &d) {
  // Holds a copy of `d`, as the debounce timer may run it after the update is gone.
  const auto start = [this, d](const char *what) {
    currentState_ = GestureState::oneFingerPan;
    if (onOneFingerPanStart) onOneFingerPanStart(DragStartDetails{d.focalPoint, d.localFocalPoint, std::nullopt});
    cv::log(QString::fromLatin1(what));
  };
  // From rest a pan starts at once. From another state it waits, since fingers seldom lift
  // together and the last one down would otherwise start a pan.
  if (currentState_ == GestureState::none) start("start oneFingerPan");
  else debounce_.start(gesture_consts::kCustomDebounceMs, [start] { start("debounce start oneFingerPan"); });
}

void CustomTouchGestureRecognizer::twoFingerStartDebounce(const ScaleUpdateDetails &d) {
  const auto start = [this, d](const char *what) {
    currentState_ = GestureState::twoFingerScale;
    if (onTwoFingerScaleStart) onTwoFingerScaleStart(ScaleStartDetails{d.focalPoint});
    cv::log(QString::fromLatin1(what));
  };
  // Only the way down from three fingers is debounced; from rest or a pan the scale starts at
  // once.
  if (currentState_ == GestureState::threeFingerVerticalDrag)
    debounce_.start(gesture_consts::kCustomDebounceMs, [start] { start("debounce start twoFingerScale"); });
  else
    start("start twoFingerScale");
}

void CustomTouchGestureRecognizer::end(const ScaleEndDetails &e) {
  cv::log(QStringLiteral("ScaleGestureRecognizer onEnd"));
  // A switch still waiting is dropped, so the end is reported to the state that was in force.
  debounce_.cancel();
  switch (currentState_) {
    case GestureState::oneFingerPan:
      cv::log(QStringLiteral("OneFingerState.pan onEnd"));
      if (onOneFingerPanEnd) onOneFingerPanEnd(DragEndDetails{e.velocity});
      break;
    case GestureState::twoFingerScale:
      cv::log(QStringLiteral("TwoFingerState.scale onEnd"));
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(e);
      break;
    case GestureState::threeFingerVerticalDrag: cv::log(QStringLiteral("ThreeFingerState.vertical onEnd")); break;
    case GestureState::none: break;
  }
  // The state lingers for the debounce time. A one-finger gesture that resumes a pan within it
  // continues that pan without another start callback, because update cancels this timer.
  debounce_.start(gesture_consts::kCustomDebounceMs, [this] { currentState_ = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  // The base class drops the finger first. After that the state returns to none whichever finger
  // was lost, and only a one-finger pan has a cancel callback.
  ScaleGestureRecognizer::rejectGesture(pointer);
  if (currentState_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  currentState_ = GestureState::none;
}
