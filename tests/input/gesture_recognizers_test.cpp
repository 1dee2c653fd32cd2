// The touch recognizers on a hand-stepped clock: pointer events go through the arena as the
// region feeds them, and the tables say which callbacks fire, with the timings and distances that
// decide between a tap, a hold-drag, a two-finger tap and the custom recognizer's phases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/gestures/gesture_recognizers.h"

namespace {

using Type = GesturePointerEvent::Type;

// The recognizers of one region, fed the way the region feeds them.
struct RecognizerBench {
  ManualGestureClock clock;
  GestureArena arena;
  std::vector<GestureRecognizerBase *> all;
  std::map<int, QPointF> at;

  void feed(Type type, int pointer, QPointF pos, int buttons = 1) {
    GesturePointerEvent e;
    e.type = type;
    e.pointer = pointer;
    e.buttons = buttons;
    e.position = pos;
    e.localPosition = pos;
    e.delta = at.count(pointer) ? pos - at[pointer] : QPointF();
    at[pointer] = pos;
    if (type == Type::down) {
      for (auto *r : all) r->addPointer(e);
      arena.route(e);
      arena.close(pointer);
    } else {
      arena.route(e);
      if (type == Type::up || type == Type::cancel) {
        arena.sweep(pointer);
        at.erase(pointer);
      }
    }
  }
  void down(int p, QPointF pos, int buttons = 1) { feed(Type::down, p, pos, buttons); }
  void move(int p, QPointF pos) { feed(Type::move, p, pos); }
  void up(int p) { feed(Type::up, p, at[p]); }
  void wait(int ms) { clock.advance(ms); }
};

std::string ptText(QPointF p) { return QStringLiteral("%1,%2").arg(p.x(), 0, 'g', 6).arg(p.y(), 0, 'g', 6).toStdString(); }

TEST(HoldTapMoveRecognizerTest, TheSecondTouchStartsTheDragOnlyNearTheFirstTapAndInTime) {
  struct Case {
    const char *name;
    int gapAfterFirstUpMs;   // between the first tap's up and the second down
    int firstHoldMs;         // between the first down and its up
    QPointF second;          // where the second touch goes down (the first tap is at 100,100)
    int secondButtons;
    int holdSecondMs;        // how long the second touch stays still
    QPointF moveTo;          // then it moves here (same place: no move)
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"held still 300 ms: start without update", 50, 20, {100, 100}, 1, 300, {100, 100}, {"start", "end"}},
      {"100 px away is taken", 50, 20, {200, 100}, 1, 300, {200, 100}, {"start", "end"}},
      {"101 px away is ignored", 50, 20, {201, 100}, 1, 300, {201, 100}, {}},
      // The up does not stop the hold timer: the start follows the end.
      {"moved 18 px: no update", 50, 20, {100, 100}, 1, 100, {118, 100}, {"end", "start"}},
      {"moved beyond 18 px: start at once and one update", 50, 20, {100, 100}, 1, 100, {119, 100},
       {"start", "update", "end"}},
      {"second touch 300 ms after the up: a new first touch", 300, 20, {100, 100}, 1, 300, {100, 100}, {}},
      {"second touch under 40 ms after the first down: a new first touch", 5, 20, {100, 100}, 1, 300, {100, 100}, {}},
      {"second touch with another button: a new first touch", 50, 20, {100, 100}, 2, 300, {100, 100}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerBench b;
    HoldTapMoveGestureRecognizer r(b.arena, b.clock);
    b.all = {&r};
    std::vector<std::string> seen;
    r.onHoldDragStart = [&](const DragStartDetails &) { seen.push_back("start"); };
    r.onHoldDragUpdate = [&](const DragUpdateDetails &) { seen.push_back("update"); };
    r.onHoldDragEnd = [&](const DragEndDetails &) { seen.push_back("end"); };
    b.down(1, {100, 100});
    b.wait(c.firstHoldMs);
    b.up(1);
    b.wait(c.gapAfterFirstUpMs);
    b.down(2, c.second, c.secondButtons);
    if (c.moveTo != c.second) {
      b.wait(c.holdSecondMs);
      b.move(2, c.moveTo);
    } else {
      b.wait(c.holdSecondMs);
    }
    b.up(2);
    b.wait(1000);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(HoldTapMoveRecognizerTest, ASecondTouchLiftedEarlyEndsFirstAndTheTimerStillStarts) {
  RecognizerBench b;
  HoldTapMoveGestureRecognizer r(b.arena, b.clock);
  b.all = {&r};
  std::vector<std::string> seen;
  r.onHoldDragStart = [&](const DragStartDetails &) { seen.push_back("start"); };
  r.onHoldDragEnd = [&](const DragEndDetails &) { seen.push_back("end"); };
  b.down(1, {10, 10});
  b.move(1, {300, 10});  // the first touch may wander before its up
  b.up(1);
  b.wait(60);
  b.down(2, {20, 10});  // near the first tap's down, far from where it went up
  b.wait(100);
  b.up(2);
  b.wait(300);
  EXPECT_EQ(seen, (std::vector<std::string>{"end", "start"}));
}

TEST(DoubleFinerTapRecognizerTest, TwoFingersLiftedInsideTheWindowMakeOneTap) {
  struct Case {
    const char *name;
    int fingers;
    int slideFinger;   // -1: none; else this finger slides 19 px
    int liftAtMs;      // when the fingers go up (after the first down)
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"two fingers", 2, -1, 100, {"down", "tap"}},
      {"three fingers: no tap", 3, -1, 100, {"down", "down"}},
      {"one of two slides beyond 18 px: no tap", 2, 1, 100, {"down"}},
      {"still down at 300 ms: no tap", 2, -1, 350, {"down"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerBench b;
    DoubleFinerTapGestureRecognizer r(b.arena, b.clock);
    b.all = {&r};
    std::vector<std::string> seen;
    r.onDoubleFinerTapDown = [&](const TapDownDetails &) { seen.push_back("down"); };
    r.onDoubleFinerTap = [&](const TapDownDetails &) { seen.push_back("tap"); };
    for (int f = 0; f < c.fingers; ++f) {
      b.down(f + 1, QPointF(100 + 50 * f, 100));
      b.wait(10);
    }
    if (c.slideFinger >= 0) b.move(c.slideFinger + 1, QPointF(100 + 50 * c.slideFinger + 19, 100));
    b.wait(c.liftAtMs - 10 * c.fingers);
    for (int f = 0; f < c.fingers; ++f) b.up(f + 1);
    b.wait(500);
    EXPECT_EQ(seen, c.expected);
  }
}

// The custom recognizer's phases as finger counts change, on the clock.
TEST(CustomTouchRecognizerTest, FingerCountsSwitchPhasesWithTheDebounce) {
  RecognizerBench b;
  CustomTouchGestureRecognizer r(b.arena, b.clock);
  b.all = {&r};
  std::vector<std::string> seen;
  r.onOneFingerPanStart = [&](const DragStartDetails &) { seen.push_back("pan-start"); };
  r.onOneFingerPanUpdate = [&](const DragUpdateDetails &d) { seen.push_back("pan " + ptText(d.delta)); };
  r.onOneFingerPanEnd = [&](const DragEndDetails &) { seen.push_back("pan-end"); };
  r.onTwoFingerScaleStart = [&](const ScaleStartDetails &) { seen.push_back("scale-start"); };
  r.onTwoFingerScaleUpdate = [&](const ScaleUpdateDetails &d) {
    seen.push_back(QStringLiteral("scale %1 n%2").arg(d.scale, 0, 'f', 2).arg(d.pointerCount).toStdString());
  };
  r.onTwoFingerScaleEnd = [&](const ScaleEndDetails &) { seen.push_back("scale-end"); };
  r.onThreeFingerVerticalDragUpdate = [&](const DragUpdateDetails &d) { seen.push_back("three " + ptText(d.delta)); };

  // A pan past the slop.
  b.down(1, {100, 100});
  b.move(1, {140, 100});
  EXPECT_EQ(r.currentState(), GestureState::oneFingerPan);
  // A second finger: scale at once, no pan end.
  b.down(2, {340, 100});
  b.move(2, {380, 100});
  EXPECT_EQ(r.currentState(), GestureState::twoFingerScale);
  // A third: three-finger drag at once.
  b.down(3, {240, 300});
  b.move(3, {240, 312});
  EXPECT_EQ(r.currentState(), GestureState::threeFingerVerticalDrag);
  // Back to two: still reported as three until updates pause for 200 ms.
  b.up(3);
  b.move(2, {381, 100});
  EXPECT_EQ(r.currentState(), GestureState::threeFingerVerticalDrag);
  b.wait(200);
  EXPECT_EQ(r.currentState(), GestureState::twoFingerScale);
  b.up(2);
  b.up(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"pan-start", "pan 40,0", "scale-start", "scale 1.20 n2", "three 0,4",
                                            "three 0.5,0", "scale-start", "scale-end"}));
  // 200 ms after the end the phase is none again.
  EXPECT_EQ(r.currentState(), GestureState::twoFingerScale);
  b.wait(200);
  EXPECT_EQ(r.currentState(), GestureState::none);
  EXPECT_EQ(toString(GestureState::threeFingerVerticalDrag), QStringLiteral("GestureState.threeFingerVerticalDrag"));
}

TEST(CustomTouchRecognizerTest, ASequenceWithin200MsContinuesAndARejectionCancelsThePan) {
  RecognizerBench b;
  CustomTouchGestureRecognizer r(b.arena, b.clock);
  b.all = {&r};
  int starts = 0, updates = 0, cancels = 0;
  r.onOneFingerPanStart = [&](const DragStartDetails &) { ++starts; };
  r.onOneFingerPanUpdate = [&](const DragUpdateDetails &) { ++updates; };
  r.onOneFingerPanCancel = [&] { ++cancels; };
  b.down(1, {0, 0});
  b.move(1, {40, 0});
  b.up(1);
  b.wait(100);
  b.down(2, {0, 0});
  b.move(2, {40, 0});
  EXPECT_EQ(starts, 1);  // continued: no new start
  EXPECT_EQ(updates, 2);
  r.rejectGesture(2);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(r.currentState(), GestureState::none);
}

// The usual recognizers compete for one finger: what a still tap, a hold and a slide become.
TEST(GestureArenaTest, OneFingerGesturesAreDecidedByTimeAndDistance) {
  struct Case {
    const char *name;
    int holdMs;
    QPointF moveBy;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"quick tap: tap down at 100 ms, up once the double tap gave up", 150, {}, {"long-down", "tap-down", "tap-up"}},
      {"held 500 ms: long press, then its up", 600, {}, {"long-down", "tap-down", "long-press", "long-up"}},
      {"slide 40 px at 50 ms: a pan", 50, {40, 0}, {"long-down", "pan-start"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RecognizerBench b;
    TapGestureRecognizer tap(b.arena, b.clock);
    DoubleTapGestureRecognizer dbl(b.arena, b.clock);
    LongPressGestureRecognizer lp(b.arena, b.clock);
    HoldTapMoveGestureRecognizer hold(b.arena, b.clock);
    DoubleFinerTapGestureRecognizer fingers(b.arena, b.clock);
    CustomTouchGestureRecognizer custom(b.arena, b.clock);
    b.all = {&tap, &dbl, &lp, &hold, &fingers, &custom};
    std::vector<std::string> seen;
    tap.onTapDown = [&](const TapDownDetails &) { seen.push_back("tap-down"); };
    tap.onTapUp = [&](const TapUpDetails &) { seen.push_back("tap-up"); };
    dbl.onDoubleTap = [&] { seen.push_back("double"); };
    lp.onLongPressDown = [&](const LongPressDownDetails &) { seen.push_back("long-down"); };
    lp.onLongPress = [&] { seen.push_back("long-press"); };
    lp.onLongPressUp = [&] { seen.push_back("long-up"); };
    hold.onHoldDragStart = [&](const DragStartDetails &) { seen.push_back("hold"); };
    fingers.onDoubleFinerTap = [&](const TapDownDetails &) { seen.push_back("two-finger"); };
    custom.onOneFingerPanStart = [&](const DragStartDetails &) { seen.push_back("pan-start"); };
    b.down(1, {100, 100});
    b.wait(c.holdMs);
    if (!c.moveBy.isNull()) b.move(1, QPointF(100, 100) + c.moveBy);
    b.up(1);
    b.wait(1000);
    EXPECT_EQ(seen, c.expected);
    EXPECT_FALSE(b.arena.isOpen(1));
  }
}

}  // namespace
