// Touch and pen gestures over a session's picture, played as real QTouchEvents (one point id per
// finger) and tablet events into the region around a real pointer region, on a hand-stepped
// clock, against the stand-in core: what the peer's mouse and pointer channels receive.
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTest>
#include <QVBoxLayout>

#include "common/widgets/input_regions.h"
#include "input_fixture.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"

using namespace inputtest;

namespace {

using TouchTexts = std::vector<std::string>;

// Mouse messages in short: "move x,y", "left down", "right up", "rel", ...
std::string shortMouse(const std::string &msg) {
  const json m = json::parse(msg);
  const std::string type = m.value("type", "");
  if (type.empty()) return "move " + m.value("x", "") + "," + m.value("y", "");
  if (type == "down" || type == "up") return m.value("buttons", "") + " " + type;
  return type;
}

class TouchRegionTest : public InputTest {
 public:  // the table's steps drive the fixture through a reference to it
  void SetUp() override {
    InputTest::SetUp();
    picture(QSizeF(1920, 1080));
    build(false);
    core().clearCalls();
  }
  // The peer's picture of that size in a 1920 x 1080 view at scale 1 (a smaller one is centred).
  void picture(QSizeF size) {
    ffi->ffiModel()->rect = QRectF(QPointF(0, 0), size);
    CanvasModel &canvas = *ffi->canvasModel();
    const QSizeF area(1920, 1080);
    ffi->viewSize = [area] { return area; };
    ffi->viewDevicePixelRatio = [] { return 1.0; };
    if (canvas.getSize() != area) {
      const double top = canvas.topToEdge();
      ffi->viewSize = [area, top] { return QSizeF(area.width(), area.height() + top); };
    }
    canvas.applyViewStyle(QStringLiteral("original"), 1.0);
  }
  // A touch event sent straight to the region (the system's touch bookkeeping left out).
  void direct(QEvent::Type type, const std::vector<std::tuple<int, QEventPoint::State, QPointF>> &points) {
    QList<QEventPoint> list;
    for (const auto &[id, state, at] : points) list.append(QEventPoint(id, state, at, region->mapToGlobal(at)));
    QTouchEvent e(type, device, Qt::NoModifier, list);
    QApplication::sendEvent(region, &e);
  }
  void TearDown() override {
    delete host;
    InputTest::TearDown();
  }
  void build(bool camera) {
    delete host;
    host = new QWidget;
    host->resize(800, 600);
    auto *lay = new QVBoxLayout(host);
    lay->setContentsMargins(0, 0, 0, 0);
    image = new QWidget;
    auto *pointer = new RawPointerMouseRegion(input(), image, std::nullopt, {}, {},
                                              [this](QMouseEvent &) { pageDowns++; });
    auto clockOwned = std::make_unique<ManualGestureClock>();
    clock = clockOwned.get();
    region = new RawTouchGestureDetectorRegion(ffi, pointer, camera, nullptr, std::move(clockOwned));
    lay->addWidget(region);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
  }
  QTest::QTouchEventWidgetSequence touch() { return QTest::touchEvent(region, device); }
  void wait(int ms) {
    clock->advance(ms);
    QCoreApplication::processEvents();
  }
  TouchTexts sent() {
    QCoreApplication::processEvents();
    TouchTexts out;
    for (const auto &c : callsFor("session_send_mouse", ffi->sessionId)) out.push_back(shortMouse(c["msg"]));
    return out;
  }
  TouchTexts pinches() {
    TouchTexts out;
    for (const auto &c : callsFor("session_send_pointer", ffi->sessionId)) out.push_back(c["msg"]);
    return out;
  }

  static inline QPointingDevice *device = QTest::createTouchDevice();
  QWidget *host = nullptr;
  QWidget *image = nullptr;
  RawTouchGestureDetectorRegion *region = nullptr;
  ManualGestureClock *clock = nullptr;
  int pageDowns = 0;
};

TEST_F(TouchRegionTest, OneFingerGesturesBecomeClicksAndDrags) {
  struct Case {
    const char *name;
    std::function<void(TouchRegionTest &)> play;
    TouchTexts expected;
  };
  const std::vector<Case> cases{
      {"tap: move, left down, up",
       [](TouchRegionTest &t) {
         t.touch().press(0, QPoint(100, 50));
         t.wait(50);
         t.touch().release(0, QPoint(100, 50));
         t.wait(1000);
       },
       {"move 100,50", "left down", "left up"}},
      {"tap off the picture: nothing",
       [](TouchRegionTest &t) {
         t.picture(QSizeF(400, 300));  // centred: the picture starts at 760,390
         t.touch().press(0, QPoint(100, 50));
         t.touch().release(0, QPoint(100, 50));
         t.wait(1000);
       },
       {}},
      {"long press: right click, then left up at the lift",
       [](TouchRegionTest &t) {
         t.touch().press(0, QPoint(200, 80));
         t.wait(600);
         t.touch().release(0, QPoint(200, 80));
         t.wait(1000);
       },
       {"move 200,80", "right down", "right up", "left up"}},
      {"pan within 500 ms: tap-down point, long-press point, left down, current point, then the drag and up",
       [](TouchRegionTest &t) {
         t.touch().press(0, QPoint(300, 300));
         t.wait(150);
         t.touch().move(0, QPoint(340, 300));
         t.touch().move(0, QPoint(350, 300));
         t.touch().release(0, QPoint(350, 300));
         t.wait(1000);
       },
       {"move 300,300", "move 300,300", "left down", "move 340,300", "move 350,300", "left up"}},
      {"two-finger tap: right click",
       [](TouchRegionTest &t) {
         t.touch().press(0, QPoint(100, 100)).press(1, QPoint(200, 100));
         t.wait(60);
         t.touch().release(0, QPoint(100, 100)).release(1, QPoint(200, 100));
         t.wait(1000);
       },
       {"right down", "right up"}},
      {"three fingers, then 4 px down: no step",
       [](TouchRegionTest &t) {
         t.touch().press(0, QPoint(100, 100)).press(1, QPoint(200, 100)).press(2, QPoint(300, 100));
         t.touch().move(0, QPoint(140, 100)).move(1, QPoint(240, 100)).move(2, QPoint(340, 100));
         t.touch().move(0, QPoint(140, 104)).move(1, QPoint(240, 104)).move(2, QPoint(340, 104));
         t.touch().release(0, QPoint(140, 104)).release(1, QPoint(240, 104)).release(2, QPoint(340, 104));
         t.wait(1000);
       },
       {}},
      {"three fingers, then 8 px down: one wheel step",
       [](TouchRegionTest &t) {
         t.touch().press(0, QPoint(100, 100)).press(1, QPoint(200, 100)).press(2, QPoint(300, 100));
         t.touch().move(0, QPoint(140, 100)).move(1, QPoint(240, 100)).move(2, QPoint(340, 100));
         t.touch().move(0, QPoint(140, 108)).move(1, QPoint(240, 108)).move(2, QPoint(340, 108));
         t.touch().release(0, QPoint(140, 108)).release(1, QPoint(240, 108)).release(2, QPoint(340, 108));
         t.wait(1000);
       },
       {"wheel"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    picture(QSizeF(1920, 1080));
    build(false);
    core().clearCalls();
    c.play(*this);
    EXPECT_EQ(sent(), c.expected);
    // No touch reached the page's press handler as a mouse press.
    EXPECT_EQ(pageDowns, 0);
  }
}

TEST_F(TouchRegionTest, RelativeModeAndAndroidPeersChangeWhatAPanAndALongPressSend) {
  // Relative mouse mode: the pan moves relatively and presses no button.
  input().relativeMouseModeState().set(true);
  touch().press(0, QPoint(300, 300));
  wait(150);
  touch().move(0, QPoint(340, 300));
  touch().move(0, QPoint(350, 320));
  touch().release(0, QPoint(350, 320));
  wait(1000);
  for (const auto &m : sent()) EXPECT_TRUE(m.find("down") == std::string::npos && m.find("up") == std::string::npos) << m;
  input().relativeMouseModeState().set(false);

  // An Android peer: the long press holds the left button while the finger moves.
  ffi->ffiModel()->peerInfo()->platform = QStringLiteral("Android");
  build(false);
  core().clearCalls();
  touch().press(0, QPoint(200, 80));
  wait(600);
  touch().move(0, QPoint(260, 90));
  touch().release(0, QPoint(260, 90));
  wait(1000);
  EXPECT_EQ(sent(), (TouchTexts{"move 200,80", "left down", "move 260,90", "left up"}));
}

TEST_F(TouchRegionTest, APinchSendsScaleStepsFromOneAndTheEndReleases) {
  // A one-finger pan that gains a second finger 600 px away: one pixel outwards is a scale of
  // 300.5 / 300 (the first step, 1), the end sends 0 and a left release.
  touch().press(0, QPoint(100, 300));
  wait(150);
  touch().move(0, QPoint(140, 300));
  touch().stationary(0).press(1, QPoint(740, 300));
  touch().stationary(0).move(1, QPoint(741, 300));
  touch().release(0, QPoint(140, 300)).release(1, QPoint(741, 300));
  wait(1000);
  const TouchTexts p = pinches();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(json::parse(p[0]), json::parse(R"({"k":"touch","v":{"t":"scale","v":1}})"));
  EXPECT_EQ(json::parse(p[1]), json::parse(R"({"k":"touch","v":{"t":"scale","v":0}})"));
  const TouchTexts m = sent();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), "left up");

  // A second pinch starts from scale 1 again.
  EXPECT_DOUBLE_EQ(region->lastScale(), 300.5 / 300);
  core().clearCalls();
  touch().press(0, QPoint(100, 300)).press(1, QPoint(700, 300));
  touch().move(0, QPoint(60, 300)).move(1, QPoint(740, 300));
  touch().release(0, QPoint(60, 300)).release(1, QPoint(740, 300));
  wait(1000);
  const TouchTexts second = pinches();
  ASSERT_FALSE(second.empty());
  // 320 / 300 measured from 1 (from the last pinch's 1.0017 it would be 64).
  EXPECT_EQ(json::parse(second.front())["v"]["v"], 66);
}

TEST_F(TouchRegionTest, StepRuleTableAndMouseStillClicks) {
  struct Case {
    double last, scale;
    int step;
  };
  for (const Case &c : {Case{1.0, 1.0015, 1}, Case{1.0, 1.0009, 0}, Case{1.0009, 1.0024, 1}, Case{1.5, 1.0, -500},
                        Case{1.0, 0.9985, -1}})
    EXPECT_EQ(RawTouchGestureDetectorRegion::pinchStep(c.last, c.scale), c.step) << c.last << " -> " << c.scale;

  // A mouse click over the region is one down/up pair through the pointer region.
  QTest::mouseClick(image, Qt::LeftButton, Qt::NoModifier, QPoint(120, 60));
  const TouchTexts got = sent();
  EXPECT_EQ(std::count(got.begin(), got.end(), "left down"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "left up"), 1);
  EXPECT_EQ(pageDowns, 1);
}

TEST_F(TouchRegionTest, APenIsOneTouchPointerAndCameraPagesSendNothing) {
  QPointingDevice pen(QStringLiteral("test pen"), 4242, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
  auto tablet = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QTabletEvent e(type, &pen, at, region->mapToGlobal(at), 0.5, 0, 0, 0, 0, 0, Qt::NoModifier,
                   type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, buttons);
    QApplication::sendEvent(region, &e);
  };
  tablet(QEvent::TabletPress, QPointF(150, 150), Qt::LeftButton);
  wait(50);
  tablet(QEvent::TabletRelease, QPointF(150, 150), Qt::NoButton);
  wait(1000);
  EXPECT_EQ(sent(), (TouchTexts{"move 150,150", "left down", "left up"}));
  EXPECT_EQ(region->lastDeviceKind(), PointerDeviceKind::stylus);

  // On a camera page no gesture reaches the peer.
  ffi->connType = ConnType::viewCamera;
  build(true);
  core().clearCalls();
  touch().press(0, QPoint(100, 50));
  touch().release(0, QPoint(100, 50));
  wait(1000);
  touch().press(0, QPoint(100, 300)).press(1, QPoint(700, 300));
  touch().move(0, QPoint(60, 300)).move(1, QPoint(740, 300));
  touch().release(0, QPoint(60, 300)).release(1, QPoint(740, 300));
  wait(1000);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(pinches().empty());
  ffi->connType = ConnType::defaultConn;
}

TEST_F(TouchRegionTest, CancelsTenFingersAndAClosedPageLeaveNoButtonDown) {
  using S = QEventPoint::State;
  // A pan cancelled by the system mid-way ends with the left button up.
  direct(QEvent::TouchBegin, {{7, S::Pressed, {300, 300}}});
  wait(150);
  direct(QEvent::TouchUpdate, {{7, S::Updated, {360, 300}}});
  ASSERT_TRUE(region->oneFingerPanActive());
  direct(QEvent::TouchCancel, {});
  wait(1000);
  TouchTexts got = sent();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "left up");
  EXPECT_FALSE(region->oneFingerPanActive());

  // Ten fingers at once, moved and lifted: nothing breaks, nothing stays pressed.
  core().clearCalls();
  std::vector<std::tuple<int, S, QPointF>> down, moved, lifted;
  for (int i = 0; i < 10; ++i) {
    down.emplace_back(i, S::Pressed, QPointF(50 + 60 * i, 200));
    moved.emplace_back(i, S::Updated, QPointF(50 + 60 * i, 260));
    lifted.emplace_back(i, S::Released, QPointF(50 + 60 * i, 260));
  }
  direct(QEvent::TouchBegin, down);
  direct(QEvent::TouchUpdate, moved);
  direct(QEvent::TouchEnd, lifted);
  wait(1000);
  EXPECT_TRUE(sim({{"cmd", "input"}, {"session_id", sid()}})["buttons_down"].empty());

  // The page goes in the middle of a pan: the left button it pressed is let go.
  core().clearCalls();
  direct(QEvent::TouchBegin, {{8, S::Pressed, {300, 300}}});
  wait(150);
  direct(QEvent::TouchUpdate, {{8, S::Updated, {360, 300}}});
  ASSERT_TRUE(region->oneFingerPanActive());
  delete host;
  host = nullptr;
  got = sent();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "left up");
  ASSERT_TRUE(cvtest::waitUntil([&] { return sim({{"cmd", "input"}, {"session_id", sid()}})["buttons_down"].empty(); }));
}

}  // namespace
