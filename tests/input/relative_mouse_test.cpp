// Relative mouse mode: the sub-pixel accumulator, one message per 16 ms with the sum, the
// recentring margin, the exit shortcut, stale enables, refused recentrings, and the stand-in peer
// applying relative moves.
#include <QTest>

#include "input_fixture.h"
#include "models/relative_mouse_model.h"

using namespace inputtest;

namespace {

// A relative-mouse model over fakes that record what it asks of the core and the system cursor.
struct FakeSession {
  cv::Observable<bool> mode{false};
  bool keyboard = true;
  bool inside = false;
  int refusals = 0;  // how many recentrings the system refuses
  QStringList sent;
  QList<QPoint> warps;
  QStringList toasts;
  std::unique_ptr<RelativeMouseModel> model;
  FakeSession() {
    RelativeMouseModel::Hooks h;
    h.hasKeyboardPermission = [this] { return keyboard; };
    h.isViewCamera = [] { return false; };
    h.getPeerVersion = [] { return QStringLiteral("1.4.5"); };
    h.getPeerPlatform = [] { return std::optional<QString>(QStringLiteral("Windows")); };
    h.modifiers = [] { return input_messages::Modifiers{}; };
    h.isPointerInsideImage = [this] { return inside; };
    h.setPointerInsideImage = [this](bool v) { inside = v; };
    h.sendMouse = [this](const QString &t) {
      sent << t;
      return QtFuture::makeReadyFuture();
    };
    h.clipCursor = [](int, int, int, int, bool) { return true; };
    h.setCursorPosition = [this](int x, int y) {
      warps << QPoint(x, y);
      return refusals-- <= 0;
    };
    h.windowGeometry = [] {
      RelativeMouseModel::WindowGeometry g;
      g.frame = QRectF(100, 100, 800, 600);
      g.hasView = true;
      g.viewSize = QSizeF(800, 600);
      return std::optional<RelativeMouseModel::WindowGeometry>(g);
    };
    h.versionCmp = [](const QString &a, const QString &b) { return qint64(QString::compare(a, b)); };
    h.toast = [this](const QString &key, bool) { toasts << key; };
    model = std::make_unique<RelativeMouseModel>(mode, std::move(h));
    model->recenterRetryMs = 5;
    model->updateImageWidgetSize(QSizeF(800, 560));
  }
  void turnOn() {
    ASSERT_TRUE(model->setRelativeMouseMode(true));
    ASSERT_TRUE(cvtest::waitUntil([this] { return mode(); }));
    sent.clear();
  }
};

TEST(RelativeMouseAccumulatorTest, WholePixelsGoAndTheRestWaits) {
  struct Case {
    const char *name;
    std::vector<QPointF> moves;
    std::vector<std::optional<QPoint>> out;
    QPointF remainder;
  };
  const std::vector<Case> cases{
      {"0.4 then 0.7", {{0.4, 0}, {0.7, 0}}, {std::nullopt, QPoint(1, 0)}, {0.1, 0}},
      {"-0.6 twice", {{0, -0.6}, {0, -0.6}}, {std::nullopt, QPoint(0, -1)}, {0, -0.2}},
      {"25000 in one move", {{25000, 0}, {0, 0}, {0, 0}}, {QPoint(10000, 0), QPoint(10000, 0), QPoint(5000, 0)}, {0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RelativeMouseAccumulator acc;
    for (size_t i = 0; i < c.moves.size(); ++i) {
      const auto d = acc.add(c.moves[i].x(), c.moves[i].y());
      EXPECT_EQ(d.has_value(), c.out[i].has_value());
      if (d && c.out[i]) {
        EXPECT_EQ(QPoint(d->dx, d->dy), *c.out[i]);
      }
    }
    EXPECT_NEAR(acc.remainderX, c.remainder.x(), 1e-9);
    EXPECT_NEAR(acc.remainderY, c.remainder.y(), 1e-9);
  }
}

TEST(RelativeMouseModelTest, MovesWithin16MsGoAsOneMessageWithTheirSum) {
  FakeSession s;
  s.turnOn();
  s.inside = true;
  QPointF at(400, 280);
  s.model->handleRelativeMouseMove(at);  // the first move only sets the start (or echoes a warp)
  s.model->handleRelativeMouseMove(at);
  for (int i = 0; i < 1000; ++i) {
    at += QPointF(i % 2 ? 0.5 : 0.25, -0.125);
    s.model->handleRelativeMouseMove(at);
  }
  EXPECT_TRUE(s.sent.isEmpty());  // nothing before the 16 ms are up
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.sent.isEmpty(); }));
  // Nothing is left to send: no second message follows.
  EXPECT_FALSE(s.model->flushPending());
  cvtest::settle();
  EXPECT_EQ(s.sent, QStringList{QStringLiteral(R"({"type":"move_relative","x":"375","y":"-125"})")});
}

TEST(RelativeMouseModelTest, TheRecentringMarginIsATenthOfTheShorterSideFrom20To100) {
  EXPECT_EQ(RelativeMouseModel::edgeThreshold(QSizeF(300, 150)), 20);
  EXPECT_EQ(RelativeMouseModel::edgeThreshold(QSizeF(500, 400)), 40);
  EXPECT_EQ(RelativeMouseModel::edgeThreshold(QSizeF(2000, 1500)), 100);
}

TEST(RelativeMouseModelTest, ControlWithAltEndsTheModeOtherKeysDoNot) {
  struct Case {
    const char *name;
    int key;
    KeyInput::Type type;
    bool alt, ctrl;
    bool takes;
  };
  const std::vector<Case> cases{
      {"Control while Alt is held", Qt::Key_Control, KeyInput::Type::down, true, false, true},
      {"Alt while Control is held", Qt::Key_Alt, KeyInput::Type::down, false, true, true},
      {"Control with Shift", Qt::Key_Control, KeyInput::Type::down, false, false, false},
      {"a key-up is never the shortcut", Qt::Key_Control, KeyInput::Type::up, true, false, false},
      {"a repeat neither", Qt::Key_Control, KeyInput::Type::repeat, true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeSession s;
    s.turnOn();
    KeyInput key;
    key.qtKey = c.key;
    key.type = c.type;
    EXPECT_EQ(s.model->handleKeyEvent(key, c.alt, false, c.ctrl), c.takes);
    EXPECT_EQ(s.mode(), !c.takes);
    if (c.takes) {
      EXPECT_EQ(s.sent, QStringList{QStringLiteral(R"({"relative_mouse_mode":"0"})")});
    }
  }
}

// A disable, or a lost keyboard, while an enable is still under way: the old enable never turns
// the mode on afterwards.
TEST(RelativeMouseModelTest, AStaleEnableNeverTurnsTheModeOn) {
  for (bool loseKeyboard : {false, true}) {
    SCOPED_TRACE(loseKeyboard ? "keyboard lost" : "disabled");
    FakeSession s;
    ASSERT_TRUE(s.model->setRelativeMouseMode(true));
    EXPECT_FALSE(s.mode());  // on only once the lock centre is computed
    if (loseKeyboard)
      s.keyboard = false;
    else
      s.model->setRelativeMouseMode(false);
    // The old enable goes on to its end (its steps wait only for the next turn of the loop).
    cvtest::settle();
    EXPECT_FALSE(s.mode());
    EXPECT_FALSE(s.sent.contains(QStringLiteral(R"({"relative_mouse_mode":"1","type":"move_relative","x":"0","y":"0"})")));
  }
}

TEST(RelativeMouseModelTest, ThreeRefusedRecentringsEndTheModeWithAToast) {
  FakeSession s;
  s.turnOn();
  s.refusals = 3;
  s.model->onEnterOrLeaveImage(true);  // the lock centre, then a recentring
  ASSERT_TRUE(cvtest::waitUntil([&] { return !s.mode(); }));
  EXPECT_EQ(s.warps.size(), 3);
  EXPECT_EQ(s.warps.first(), QPoint(500, 400));  // the frame's centre: the image's place is unknown
  EXPECT_EQ(s.toasts.last(), QStringLiteral("rel-mouse-lock-failed-tip"));
  // Two refusals are fine: the third try moves the cursor, and the mode stays.
  FakeSession t;
  t.turnOn();
  t.refusals = 2;
  t.model->onEnterOrLeaveImage(true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return t.warps.size() == 3; }));
  EXPECT_TRUE(t.mode());
  EXPECT_TRUE(t.model->skipNextMove);
}

TEST(RelativeMouseModelTest, RefusedEnablesSayWhy) {
  FakeSession s;
  s.model->imageViewSize.reset();
  EXPECT_FALSE(s.model->setRelativeMouseMode(true));
  EXPECT_EQ(s.toasts, QStringList{QStringLiteral("rel-mouse-not-ready-tip")});
  s.keyboard = false;
  s.model->updateImageWidgetSize(QSizeF(10, 10));
  EXPECT_FALSE(s.model->setRelativeMouseMode(true));
  EXPECT_EQ(s.toasts.size(), 1);  // without the keyboard nothing is shown
  // The disable marker goes even without the keyboard.
  s.sent.clear();
  s.model->setRelativeMouseMode(false);
  EXPECT_EQ(s.sent, QStringList{QStringLiteral(R"({"relative_mouse_mode":"0"})")});
}

class RelativeMouseSessionTest : public InputTest {};

// Through the session: the mode turns on, moves reach the simulated peer as relative moves and
// buttons without a position; the exit shortcut is not sent as keys.
TEST_F(RelativeMouseSessionTest, ThePeerAppliesRelativeMovesAndShowsTheMode) {
  ffi->ffiModel()->peerInfo()->platform = QStringLiteral("Windows");
  ffi->ffiModel()->peerInfo()->version = QStringLiteral("1.4.5");
  facility->frames[1] = QRectF(0, 0, 1000, 700);
  input().updateImageWidgetSize(QSize(1000, 672));
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return input().relativeMouseMode(); }));
  EXPECT_TRUE(StateGlobal::instance(*ctx).relativeMouseModes().value(kPeer));
  PointerInput p;
  for (QPointF at : {QPointF(500, 300), QPointF(500, 300), QPointF(510, 305), QPointF(530, 300)}) {
    p.localPosition = at;
    p.position = at + QPointF(0, 28);
    input().onPointHoverImage(p);
  }
  p.buttons = 1;
  input().onPointDownImage(p);
  json state;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    state = sim({{"cmd", "input"}, {"session_id", sid()}});
    return state["relative_mouse_mode"] == true && state["x"] == 30;
  }));
  EXPECT_EQ(state["y"], 0);
  EXPECT_EQ(state["buttons_down"], json::array({"left"}));
  const json cursor = sim({{"cmd", "os_cursor"}});
  EXPECT_GE(cursor["position_count"].get<int>(), 1);
  // Control while Alt is held ends the mode and reaches the peer as no key at all.
  press(Qt::Key_Alt, scan::altLeft);
  const size_t keys = sentKeys().size();
  press(Qt::Key_Control, 37);
  EXPECT_FALSE(input().relativeMouseMode());
  EXPECT_EQ(sentKeys().size(), keys);
  ASSERT_TRUE(cvtest::waitUntil([&] { return sim({{"cmd", "input"}, {"session_id", sid()}})["relative_mouse_mode"] == false; }));
}

}  // namespace
