// The pointer path to the peer: presses, releases and moves mapped into the remote rectangle, the
// buttons of a drag, the protection against fighting the peer's own user, the wheel, the trackpad
// with its pinch and fling, and the hand-over of a drag to another window.
#include <QElapsedTimer>
#include <QTest>

#include "input_fixture.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/peer_info.h"
#include "models/pointer_fit.h"
#include "models/session_ffi.h"

using namespace inputtest;

namespace {

// Where the image region sits in the window in these tests.
const QPointF kOrigin(0, 40);

// Fixture with a 1920 × 1080 remote screen shown at scale 1 in an area of the same size, so a view
// position equals the remote position and the expected numbers can be read straight from the
// test's input.
class MouseTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
    layout(QSizeF(1920, 1080), QStringLiteral("original"), 1.0);
    hover(QPointF(-500, -500));  // tells the model where the region sits; sends nothing
    // Cleared so that a test starts as if the pointer had just entered: a press that comes first
    // is then preceded by a move to its position.
    input().movedSinceEnter = false;
    // Drops whatever the setup itself made the core record, so expectations count only the test's
    // own messages.
    core().clearCalls();
  }
  // Lays the canvas out to a view area of `area` with a view style.
  void layout(QSizeF area, const QString &style, double customScale) {
    CanvasModel &canvas = *ffi->canvasModel();
    // Both callbacks stay installed after this function returns, so they capture by value.
    ffi->viewSize = [area] { return area; };
    ffi->viewDevicePixelRatio = [] { return 1.0; };
    // The canvas may take the space above the image off the view height. The view is then made
    // taller by that amount: with a top of 40, an area of 1080 needs a view of 1120.
    if (canvas.getSize() != area) {
      const double top = canvas.topToEdge();
      ffi->viewSize = [area, top] { return QSizeF(area.width(), area.height() + top); };
    }
    canvas.applyViewStyle(style, customScale);
  }
  // The same point in both coordinate systems: view (10, 10) is window (10, 50). The difference
  // between the two is what tells the model where the image region sits.
  PointerInput at(QPointF view, int buttons) const {
    PointerInput p;
    p.buttons = buttons;
    p.localPosition = view;
    p.position = view + kOrigin;
    return p;
  }
  void hover(QPointF view) { input().onPointHoverImage(at(view, 0)); }
  void down(QPointF view, int buttons) { input().onPointDownImage(at(view, buttons)); }
  void move(QPointF view, int buttons) { input().onPointMoveImage(at(view, buttons)); }
  // `buttons` holds what is still pressed after the release, so letting go of the last button
  // passes 0.
  void up(QPointF view, int buttons) { input().onPointUpImage(at(view, buttons)); }
  // Reads and drains: clearing drops every recorded call, the pointer messages included. A test
  // that wants both kinds has to call sentPointer() first.
  std::vector<std::string> sentMouse() {
    std::vector<std::string> out;
    for (const auto &c : callsFor("session_send_mouse", ffi->sessionId)) out.push_back(c["msg"]);
    core().clearCalls();
    return out;
  }
  std::vector<std::string> sentPointer() {
    std::vector<std::string> out;
    for (const auto &c : callsFor("session_send_pointer", ffi->sessionId)) out.push_back(c["msg"]);
    return out;
  }
  void peer(const QString &platform, const QString &version = QStringLiteral("1.4.5")) {
    ffi->ffiModel()->peerInfo()->platform = platform;
    ffi->ffiModel()->peerInfo()->version = version;
  }
};

using Texts = std::vector<std::string>;

// 100.7 and 50.2 are cut to 100 and 50. The position travels in a move of its own, and the button
// messages carry zeros.
TEST_F(MouseTest, APressWithoutAMoveFirstMovesThePeersPointerThere) {
  down(QPointF(100.7, 50.2), 1);
  up(QPointF(100.7, 50.2), 0);
  EXPECT_EQ(sentMouse(), (Texts{R"({"buttons":"","type":"","x":"100","y":"50"})",
                                R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));
  // The simulated peer still has x at 100 after a press and a release with x 0, so those zeros are
  // not taken as a position.
  const json state = sim({{"cmd", "input"}, {"session_id", sid()}});
  EXPECT_TRUE(state["buttons_down"].empty());
  EXPECT_EQ(state["x"], 100);
}

// Points near and beyond the remote rectangle's edges, by peer platform.
TEST_F(MouseTest, PointsSnapOntoTheRectangleWithinFivePixelsAndOnlyReleasesPassBeyond) {
  struct Case {
    const char *name;
    const char *platform;
    const char *type;  // "mousemove", "mousedown" or "mouseup"
    int buttons;
    QPointF view;
    std::optional<std::string> sent;
  };
  // The limits differ by platform: Windows accepts x up to 1920, Linux up to 1919. So 1925 is 5 px
  // beyond on Windows and snaps, but 6 px beyond on Linux and is dropped. Releases pass even from
  // outside, or the peer would be left with a button held down.
  const std::vector<Case> cases{
      {"5 px left snaps to the left edge", "Linux", "mousemove", 0, {-5, 10}, R"({"buttons":"","type":"","x":"0","y":"10"})"},
      {"6 px left: no move", "Linux", "mousemove", 0, {-6, 10}, std::nullopt},
      {"6 px left: no press", "Linux", "mousedown", 1, {-6, 10}, std::nullopt},
      {"6 px left: the primary release goes", "Linux", "mouseup", 1, {-6, 10},
       R"({"buttons":"left","type":"up","x":"0","y":"0"})"},
      {"6 px left: the secondary release goes too", "Linux", "mouseup", 2, {-6, 10},
       R"({"buttons":"right","type":"up","x":"0","y":"0"})"},
      {"Windows: the right edge itself", "Windows", "mousemove", 0, {1920, 10}, R"({"buttons":"","type":"","x":"1920","y":"10"})"},
      {"Windows: 5 px beyond snaps to it", "Windows", "mousemove", 0, {1925, 10}, R"({"buttons":"","type":"","x":"1920","y":"10"})"},
      {"Linux: the largest x is width - 1", "Linux", "mousemove", 0, {1920, 10}, R"({"buttons":"","type":"","x":"1919","y":"10"})"},
      {"Linux: 6 px beyond the limit", "Linux", "mousemove", 0, {1925, 10}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    peer(QString::fromLatin1(c.platform));
    // Marked as already moved, so that a press or release is not preceded by a positioning move
    // and each case yields at most one message.
    input().movedSinceEnter = true;
    input().lastMousePos = QPointF(-1000, -1000);
    core().clearCalls();
    // handleMouse takes window positions, unlike the view positions in the table, hence the added
    // origin.
    input().handleMouse({c.buttons, QString::fromLatin1(c.type)}, c.view + kOrigin);
    const Texts sent = sentMouse();
    EXPECT_EQ(sent, c.sent ? Texts{*c.sent} : Texts{});
  }
}

TEST_F(MouseTest, ASecondButtonDuringADragGoesAsItsOwnPressAndRelease) {
  hover(QPointF(10, 10));
  down(QPointF(10, 10), 1);
  // The mask goes from 1 to 3, so bit 2 is new and a right press goes out in place of a move; x =
  // 12 is never sent.
  move(QPointF(12, 10), 3);  // the secondary goes down: the toolkit reports a move
  move(QPointF(14, 10), 3);
  // From 3 back to 1 only the right button is released; the left one stays down until the final
  // up.
  move(QPointF(16, 10), 1);  // the secondary goes up
  up(QPointF(16, 10), 0);
  EXPECT_EQ(sentMouse(), (Texts{R"({"buttons":"","type":"","x":"10","y":"10"})",
                                R"({"buttons":"left","type":"down","x":"0","y":"0"})",
                                R"({"buttons":"right","type":"down","x":"0","y":"0"})",
                                R"({"buttons":"","type":"","x":"14","y":"10"})",
                                R"({"buttons":"right","type":"up","x":"0","y":"0"})",
                                R"({"buttons":"left","type":"up","x":"0","y":"0"})"}));
}

TEST_F(MouseTest, WhileThePeersUserMovesLocalEventsAreDroppedUntilOneJumpsFurtherThan12Px) {
  CursorModel &cursor = *ffi->cursorModel();
  auto t = CursorModel::Clock::now();
  // The clock is read through a reference, so advancing `t` below moves the model's time without
  // any real waiting.
  cursor.now = [&t] { return t; };
  sessiontest::run(cursor.updateCursorPosition({{"x", 5}, {"y", 5}}, kPeer));  // the first two seconds
  t += std::chrono::seconds(3);
  sessiontest::run(cursor.updateCursorPosition({{"x", 6}, {"y", 6}}, kPeer));  // the peer's user moves it
  EXPECT_FALSE(cursor.localTakeover);
  hover(QPointF(100, 100));
  t += std::chrono::milliseconds(999);
  hover(QPointF(300, 300));  // within the second: dropped whatever the distance
  // Now 1001 ms after the peer's move: the one-second block is over and distance decides.
  t += std::chrono::milliseconds(2);
  // Measured from (300, 300), so a dropped event still updates the reference point. The axes are
  // compared separately: the straight-line distance would be about 15.6 px and already exceed 12.
  hover(QPointF(310, 312));  // 10 and 12 px: still the peer's
  EXPECT_TRUE(sentMouse().empty());
  hover(QPointF(323, 312));  // 13 px: the local user takes over
  // One pixel further is enough here, because the takeover lasts beyond the event that caused it.
  hover(QPointF(324, 313));
  EXPECT_EQ(sentMouse(), (Texts{R"({"buttons":"","type":"","x":"323","y":"312"})",
                                R"({"buttons":"","type":"","x":"324","y":"313"})"}));
  EXPECT_TRUE(cursor.localTakeover);
}

TEST_F(MouseTest, AtHalfScaleThePositionsNextToTheRightBorderReachTheLastRemoteColumn) {
  layout(QSizeF(960, 540), QStringLiteral("custom"), 0.5);
  ASSERT_EQ(ffi->canvasModel()->scale(), 0.5);
  struct Case {
    double viewX;
    double remoteX;
  };
  // Plain division by 0.5 gives 1900, 1914, 1916 and 1919. The expected 1917 for 958 shows the
  // push next to the border; without it the last whole position, 959, would give 1918 and never
  // column 1919.
  for (const Case c : {Case{950, 1900}, Case{957, 1914}, Case{958, 1917}, Case{959.5, 1919}}) {
    SCOPED_TRACE(c.viewX);
    const auto p = input().handlePointerDevicePos(QStringLiteral("mouse"), false, QString(), c.viewX + kOrigin.x(),
                                                  270 + ffi->canvasModel()->topToEdge());
    ASSERT_TRUE(p);
    EXPECT_EQ(std::trunc(p->x()), c.remoteX);
  }
}

TEST_F(MouseTest, NothingIsSentWithoutARemoteRectangleForACameraOrWhileOnlyWatching) {
  struct Case {
    const char *name;
    std::function<void()> setup;
    size_t pointerMessages;  // of the hover, press and release
    size_t wheelMessages;
  };
  // The wheel message carries steps and no position, which is why it still goes out without a
  // remote rectangle. With the cursor shown, the three messages are the hover's move, the press
  // and the release.
  const std::vector<Case> cases{
      {"no peer information yet", [this] { ffi->ffiModel()->rect.reset(); }, 0, 1},
      {"camera view", [this] { ffi->connType = ConnType::viewCamera; }, 0, 0},
      {"view-only", [this] { ffi->ffiModel()->viewOnly = true; }, 0, 0},
      {"view-only showing my cursor",
       [this] {
         ffi->ffiModel()->viewOnly = true;
         ffi->ffiModel()->showMyCursor = true;
       },
       3, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Cases change the session itself, so each gets a new one. The calls stay paired with the
    // framework's own SetUp before and TearDown after the test body, and the setup lambdas read
    // `ffi` only when run, so they reach the new session.
    TearDown();
    SetUp();
    c.setup();
    hover(QPointF(10, 10));
    down(QPointF(10, 10), 1);
    up(QPointF(10, 10), 0);
    input().onPointerSignalImage(WheelInput{QPointF(0, 120), {}, 1, {}});
    size_t pointer = 0, wheel = 0;
    // Wheel and pointer messages go through the same core call and can be told apart only by their
    // text.
    for (const auto &m : sentMouse()) (m.find("wheel") != std::string::npos ? wheel : pointer)++;
    EXPECT_EQ(pointer, c.pointerMessages);
    EXPECT_EQ(wheel, c.wheelMessages);
  }
}

TEST_F(MouseTest, LeavingMovesThePointerToTheNearestEdgeUnlessTwoAreEquallyNear) {
  EXPECT_EQ(setNearestEdge(QRectF(0, 0, 100, 50), 3, 20), QPointF(0, 20));
  // The far edges are exclusive: a width of 100 ends at 99, and below a height of 50 ends at 49.
  EXPECT_EQ(setNearestEdge(QRectF(0, 0, 100, 50), 97, 20), QPointF(99, 20));
  EXPECT_EQ(setNearestEdge(QRectF(0, 0, 100, 50), 50, 47), QPointF(50, 49));
  EXPECT_EQ(setNearestEdge(QRectF(0, 0, 100, 100), 10, 10), QPointF(10, 10));  // a tie: nothing moves
  input().movedSinceEnter = true;
  const auto sent = input().tryMoveEdgeOnExit(QPointF(1915, 600) + kOrigin);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->point, QPointF(1919, 600));
}

// ---- Wheel and trackpad ----

TEST_F(MouseTest, WheelStepsFollowTheDominantAxisAndMacPeersGetFasterSteps) {
  struct Case {
    const char *name;
    const char *platform;
    QPointF delta;
    int64_t sincePreviousMs;  // 0: the first event
    std::string sent;
  };
  const std::vector<Case> cases{
      {"a notch down", "Windows", {0, 120}, 0, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"a notch up", "Windows", {0, -120}, 0, R"({"type": "wheel", "x": "0", "y": "1"})"},
      {"a tie goes vertical", "Windows", {5, 5}, 0, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"below a pixel", "Windows", {0.5, 0}, 0, R"({"type": "wheel", "x": "0", "y": "0"})"},
      {"Mac, 200 after 30 ms", "Mac OS", {0, 200}, 30, R"({"type": "wheel", "x": "0", "y": "-3"})"},
      {"Mac, 200 after 60 ms", "Mac OS", {0, 200}, 60, R"({"type": "wheel", "x": "0", "y": "-2"})"},
      {"Mac, 200 after 100 ms", "Mac OS", {0, 200}, 100, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"Mac, 100 after 60 ms is slow", "Mac OS", {0, 100}, 60, R"({"type": "wheel", "x": "0", "y": "-1"})"},
      {"Windows, 200 after 30 ms", "Windows", {0, 200}, 30, R"({"type": "wheel", "x": "0", "y": "-1"})"},
  };
  // Starts well above zero, since a lastWheelTime of 0 stands for no previous event.
  int64_t now = 5'000'000;
  input().nowUs = [&now] { return now; };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    peer(QString::fromLatin1(c.platform));
    input().lastWheelTime = 0;
    if (c.sincePreviousMs) {
      // A first notch sets the time that the measured event is compared with; its own message is
      // drained before the clock moves on by the case's milliseconds, converted to microseconds.
      input().onPointerSignalImage(WheelInput{QPointF(0, 120), {}, 1, {}});
      sentMouse();
      now += c.sincePreviousMs * 1000;
    }
    input().onPointerSignalImage(WheelInput{c.delta, {}, 1, {}});
    EXPECT_EQ(sentMouse(), Texts{c.sent});
    now += 1'000'000;
  }
}

TEST_F(MouseTest, TrackpadPanPinchAndTheSmallDeltaRule) {
  struct Case {
    const char *name;
    const char *platform;
    QPointF delta;
    Texts sent;
  };
  // The last two cases sit on either side of the axis rule: at a ratio of 1.5 both axes are kept,
  // at 1.6 the smaller one becomes 0. Fractions are cut, so 1.5 and 1.6 both send 1.
  const std::vector<Case> cases{
      {"a small delta still moves one step", "Windows", {0.15, 0.05}, {R"({"type": "trackpad", "x": "1", "y": "0"})"}},
      {"a Linux peer collects it", "Linux", {0.15, 0.05}, {}},
      {"both axes kept", "Windows", {1.0, 1.5}, {R"({"type": "trackpad", "x": "1", "y": "1"})"}},
      {"the dominant axis only", "Windows", {1.0, 1.6}, {R"({"type": "trackpad", "x": "0", "y": "1"})"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    peer(QString::fromLatin1(c.platform));
    // Fractions too small to send are carried over to the next update, so a leftover would
    // otherwise leak into the following case.
    input().trackpadRemainder = QPointF();
    input().onPointerPanZoomStart(WheelInput{});
    input().onPointerPanZoomUpdate(WheelInput{{}, c.delta, 1.0, {}});
    EXPECT_EQ(sentMouse(), c.sent);
  }
  peer(QStringLiteral("Windows"));
  input().onPointerPanZoomStart(WheelInput{});
  // The scale counts in thousandths: 0.0125 gives 12.5, cut to 12. The next update is compared
  // with 1.0125 and not with 1, leaving 0.5, which is no step.
  input().onPointerPanZoomUpdate(WheelInput{{}, {}, 1.0125, {}});
  input().onPointerPanZoomUpdate(WheelInput{{}, {0, 4}, 1.0130, {}});  // no step: a pan
  // Read before sentMouse(), which clears these calls as well.
  EXPECT_EQ(sentPointer(), (Texts{R"({"k":"touch","v":{"t":"scale","v":12}})"}));
  EXPECT_EQ(sentMouse(), (Texts{R"({"type": "trackpad", "x": "0", "y": "4"})"}));
}

TEST_F(MouseTest, AGestureEndingFasterThanTwoPixelsFlingsAndStoppingNeverBlocks) {
  peer(QStringLiteral("Windows"));
  input().onPointerPanZoomStart(WheelInput{});
  input().onPointerPanZoomUpdate(WheelInput{{}, {2, 0}, 1.0, {}});
  input().onPointerPanZoomEnd(WheelInput{});
  EXPECT_FALSE(input().flingRunning);
  EXPECT_FALSE(input().flingScheduled());
  sentMouse();

  input().onPointerPanZoomStart(WheelInput{});
  input().onPointerPanZoomUpdate(WheelInput{{}, {3, 0}, 1.0, {}});
  input().onPointerPanZoomEnd(WheelInput{});
  EXPECT_TRUE(input().flingRunning);
  EXPECT_TRUE(input().flingScheduled());
  // Drains the pan's own message, so the first entry collected below is a fling step.
  sentMouse();
  // The fling decays 3 % per 30 ms step: 3 × 0.97 = 2.91 sends 2, and so on until below a pixel.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !input().flingRunning; }, 30000));
  const Texts steps = sentMouse();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.front(), R"({"type": "trackpad", "x": "2", "y": "0"})");

  // At 3 % per step, 50 needs about 129 steps to fall below a pixel, nearly 4 seconds, well over
  // the limit checked below.
  input().onPointerPanZoomUpdate(WheelInput{{}, {50, 0}, 1.0, {}});
  input().onPointerPanZoomEnd(WheelInput{});
  ASSERT_TRUE(input().flingRunning);
  QElapsedTimer clock;
  clock.start();
  input().waitLastFlingDone();
  // Ended at once: letting the fling run out would take seconds of 30 ms steps.
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_FALSE(input().flingRunning);
  EXPECT_FALSE(input().flingScheduled());
}

// ---- Dragging across windows ----

RemoteWindowCoords windowAt(QRectF frame, QPointF offset, double canvasX) {
  RemoteWindowCoords c;
  c.windowRect = frame;
  c.relativeOffset = offset;
  c.canvas.x = canvasX;
  c.canvas.size = QSizeF(frame.width(), frame.height() - 40);
  // Deliberately unlike the fixture's 1920 × 1080, so results show whose geometry was used.
  c.remoteRect = QRectF(0, 0, 1280, 1024);
  return c;
}

TEST_F(MouseTest, ThePointerFindsTheFirstWindowThatContainsItBordersIncluded) {
  const QList<RemoteWindowCoords> list{windowAt(QRectF(2000, 0, 800, 600), {2000, 0}, 0),
                                       windowAt(QRectF(2500, 0, 800, 600), {2500, 0}, 0)};
  struct Case {
    QPointF at;
    int found;  // index, -1 for none
  };
  // The frames overlap from 2500 to 2800: x = 2600 lies in both and the first wins. (2800, 600) is
  // the first frame's far corner, and 3301 is one pixel past the second.
  for (const Case c : {Case{{2800, 600}, 0}, Case{{2600, 100}, 0}, Case{{3300, 300}, 1}, Case{{3301, 300}, -1},
                       Case{{1999, 300}, -1}}) {
    SCOPED_TRACE(c.at.x());
    // The result points into `list`, so subtracting its start gives the index.
    const RemoteWindowCoords *r = InputModel::findRemoteCoords(list, c.at.x(), c.at.y(), 1.0);
    EXPECT_EQ(r ? int(r - list.data()) : -1, c.found);
  }
  // Physical frames with a ratio of 2: the logical position is doubled first.
  EXPECT_NE(InputModel::findRemoteCoords(list, 1400, 300, 2.0), nullptr);
}

TEST_F(MouseTest, ADragLeavingTheWindowGoesOnWithTheOtherWindowsGeometry) {
  hover(QPointF(10, 10));
  down(QPointF(10, 10), 1);
  sentMouse();
  // As the collection would leave them: this window 1920 × 1120 at (0, 0), another to its right.
  input().currentWindowFrame = QRectF(0, 0, 1920, 1120);
  input().remoteWindowCoords = {windowAt(QRectF(2000, 0, 800, 600), {2000, 0}, 100)};
  // x = 2300 is beyond this window's 1920 but inside the other frame, 300 from its left side.
  move(QPointF(2300, 200), 1);
  // In the other window: 300 − 100 (its canvas offset) = 200; its rectangle is 1280 wide.
  EXPECT_EQ(sentMouse(), (Texts{R"({"buttons":"left","type":"","x":"200","y":"200"})"}));
  // The window went away mid-drag: the drag stays in this window.
  input().remoteWindowCoords.clear();
  move(QPointF(1000, 200), 1);
  EXPECT_EQ(sentMouse(), (Texts{R"({"buttons":"left","type":"","x":"1000","y":"200"})"}));
}

TEST_F(MouseTest, UnreadableAnswersOfTheOtherWindowsLeaveTheDragInItsWindow) {
  // The main window answers something that is no list of records.
  facility->setMethodHandler(0, [](const QString &, const QVariant &, int) {
    // Valid JSON of the wrong shape: a list whose first entry decodes to a record with a number as
    // its canvas, and whose second entry is no string at all.
    return QtFuture::makeReadyFuture(QVariant(QStringLiteral("[\"{\\\"canvas\\\": 1}\", 7]")));
  });
  facility->frames[1] = QRectF(0, 0, 1920, 1120);
  QList<RemoteWindowCoords> list;
  std::optional<QRectF> frame;
  // The lambda is a coroutine that uses its captures by reference; the temporary lives until the
  // end of this statement, so the coroutine has to finish inside run().
  sessiontest::run([&]() -> QCoro::Task<> { frame = co_await InputModel::fillRemoteCoordsAndGetCurFrame(*ctx, &list); }());
  EXPECT_TRUE(list.isEmpty());
  hover(QPointF(10, 10));
  down(QPointF(10, 10), 1);
  move(QPointF(12, 10), 1);
  // Lets pending asynchronous work finish first; otherwise the list could be empty merely because
  // no answer had arrived yet.
  cvtest::settle();
  EXPECT_TRUE(input().remoteWindowCoords.isEmpty());
}

}  // namespace
