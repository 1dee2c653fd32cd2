// The thin input regions around a session's image: what reaches the input model, the keyboard
// scope that takes every key, the cursor rule of view-only sessions, the camera region, and the
// relative-mouse hint of the tab bar.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "common/widgets/input_regions.h"
#include "core_fixture.h"
#include "desktop/widgets/tab_controller.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "common/state_model.h"

namespace {

// Records what the regions hand over.
class RecordingInputModel : public InputModel {
 public:
  using InputModel::InputModel;
  // One ordered log shared by keys, pointer, wheel and the press callback of the first test, so
  // the order across those sources can be compared in one list.
  QStringList seen;
  // Keys are logged in hex, so Qt::Key_A gives "key-down 41" and Tab "key-down 1000001". The base
  // still handles the event afterwards, unlike in the pointer overrides.
  void handleKeyEvent(QKeyEvent &e) override {
    seen << (e.type() == QEvent::KeyPress ? QStringLiteral("key-down ") : QStringLiteral("key-up ")) +
                QString::number(e.key(), 16);
    InputModel::handleKeyEvent(e);
  }
  // These four do not call the base, so no session is needed. Each adds its name to the log and
  // its input to the events.
  void onPointDownImage(const PointerInput &e) override { seen << QStringLiteral("down"); events << e; }
  void onPointMoveImage(const PointerInput &e) override { seen << QStringLiteral("move"); events << e; }
  void onPointUpImage(const PointerInput &e) override { seen << QStringLiteral("up"); events << e; }
  void onPointHoverImage(const PointerInput &e) override { seen << QStringLiteral("hover"); events << e; }
  // Pan and wheel input leave only their names in the log; nothing goes into the events, whose
  // indexes therefore count pointer input alone.
  void onPointerPanZoomStart(const WheelInput &) override { seen << QStringLiteral("pan-start"); }
  void onPointerPanZoomUpdate(const WheelInput &) override { seen << QStringLiteral("pan-update"); }
  void onPointerPanZoomEnd(const WheelInput &) override { seen << QStringLiteral("pan-end"); }
  void onPointerSignalImage(const WheelInput &) override { seen << QStringLiteral("wheel"); }
  // The camera region's path. The bool is formatted as a number, so a mouse move to (12, 9) reads
  // "pos mouse 12 9 1".
  std::optional<QPointF> handlePointerDevicePos(const QString &kind, bool isMove, const QString &, double x, double y,
                                                int, bool, bool, bool) override {
    seen << QStringLiteral("pos %1 %2 %3 %4").arg(kind).arg(x).arg(y).arg(isMove);
    return std::nullopt;
  }
  QList<PointerInput> events;
};

// Calls differ only in the phase; the deltas are the same each time. sendEvent delivers before it
// returns, so the log is complete after each call.
void sendWheel(QWidget *w, Qt::ScrollPhase phase) {
  QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(0, 5), QPoint(0, 120), Qt::NoButton,
                Qt::NoModifier, phase, false);
  QCoreApplication::sendEvent(w, &e);
}

// A move has no button that caused it, hence Qt::NoButton; the held buttons go in the other
// argument. The event goes straight to the widget without a hit test, so a position outside it
// arrives too.
void sendMove(QWidget *w, QPointF pos, Qt::MouseButtons buttons) {
  QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Members are destroyed in reverse order, so the context goes before the window it is attached to.
class InputRegionsTest : public cvtest::CoreTest {
 protected:
  // The base comes first because the bind is built from the core's lookup. The window stays hidden
  // here: each test fills the layout and shows it if it needs to.
  void SetUp() override {
    CoreTest::SetUp();
    context.attach(&window);
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    window.resize(400, 300);
    layout = new QVBoxLayout(&window);
  }
  QWidget window;
  cv::WindowContext context{4};
  QVBoxLayout *layout = nullptr;
};

// The buttons decide between move and hover, and the scroll phase decides between the pan calls
// and the plain wheel call.
TEST_F(InputRegionsTest, PointerEventsOverTheImageGoToTheInputModelInOrder) {
  RecordingInputModel model{std::weak_ptr<FFI>()};
  auto *image = new QWidget;
  QStringList callbacks;
  // The press callback writes to both lists: the model's log shows that it runs before "down", the
  // other list gives its order with enter and exit.
  auto *region = new RawPointerMouseRegion(
      model, image, std::nullopt, [&](QPointF) { callbacks << QStringLiteral("enter"); },
      [&](QPointF) { callbacks << QStringLiteral("exit"); },
      [&](QMouseEvent &) { callbacks << QStringLiteral("press-callback"); model.seen << QStringLiteral("callback"); });
  layout->addWidget(region);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QTest::mousePress(image, Qt::LeftButton, {}, QPoint(5, 5));
  sendMove(image, QPointF(6, 6), Qt::LeftButton);
  QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(6, 6));
  sendMove(image, QPointF(7, 7), Qt::NoButton);
  // Begin and end bracket the pan, update and momentum both become an update, and an event without
  // a phase is an ordinary wheel step: five events, five entries.
  sendWheel(image, Qt::ScrollBegin);
  sendWheel(image, Qt::ScrollUpdate);
  sendWheel(image, Qt::ScrollMomentum);
  sendWheel(image, Qt::ScrollEnd);
  sendWheel(image, Qt::NoScrollPhase);
  EXPECT_EQ(model.seen, (QStringList{QStringLiteral("callback"), QStringLiteral("down"), QStringLiteral("move"),
                                     QStringLiteral("up"), QStringLiteral("hover"), QStringLiteral("pan-start"),
                                     QStringLiteral("pan-update"), QStringLiteral("pan-update"),
                                     QStringLiteral("pan-end"), QStringLiteral("wheel")}));
  // The buttons as the 1/2/4/8/16 mask of the buttons held, positions in the window and the image.
  ASSERT_EQ(model.events.size(), 4);
  // The held buttons are those after the event: a press already counts its own button, a release
  // no longer does.
  EXPECT_EQ(model.events[0].buttons, 1);
  EXPECT_EQ(model.events[0].kind, QStringLiteral("mouse"));
  EXPECT_EQ(model.events[0].localPosition, QPointF(5, 5));
  EXPECT_EQ(model.events[0].position, image->mapTo(&window, QPointF(5, 5)));
  EXPECT_EQ(model.events[1].buttons, 1);
  EXPECT_EQ(model.events[2].buttons, 0);  // the release: nothing held any more
  // Right is 2, middle 4, back 8 and forward 16, together 30. With no left button among them, a
  // mask that only knew the left one would give 0.
  sendMove(image, QPointF(8, 8), Qt::RightButton | Qt::BackButton | Qt::ForwardButton | Qt::MiddleButton);
  EXPECT_EQ(model.events.last().buttons, 2 | 4 | 8 | 16);

  // Enter and leave are sent by hand so that both callbacks run at a known point, whatever the
  // real pointer does.
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), image->mapToGlobal(QPointF(3, 3)));
  QCoreApplication::sendEvent(image, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(image, &leave);
  EXPECT_EQ(callbacks, (QStringList{QStringLiteral("press-callback"), QStringLiteral("enter"), QStringLiteral("exit")}));
}

// The kind of pointer the input model is told comes from the device: a touchpad drives the pointer
// as a mouse does (its presses must not be dropped as touches); only a touch screen is touch.
TEST_F(InputRegionsTest, OnlyATouchScreenIsTouchATouchpadIsAMouse) {
  RecordingInputModel model{std::weak_ptr<FFI>()};
  auto *image = new QWidget;
  // No callbacks are given, so the presses below also show that the region works without them.
  layout->addWidget(new RawPointerMouseRegion(model, image, std::nullopt, {}, {}, {}));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  using Type = QInputDevice::DeviceType;
  // The touchpad and the touch screen both report a finger, so the pointer type cannot tell them
  // apart; the device type has to.
  const struct {
    const char *name;
    Type type;
    QPointingDevice::PointerType pointer;
    const char *kind;
  } cases[] = {
      {"mouse", Type::Mouse, QPointingDevice::PointerType::Generic, "mouse"},
      {"touchpad", Type::TouchPad, QPointingDevice::PointerType::Finger, "mouse"},
      {"touch screen", Type::TouchScreen, QPointingDevice::PointerType::Finger, "touch"},
      {"stylus", Type::Stylus, QPointingDevice::PointerType::Pen, "pen"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The system id differs per case because the type is added to 1000. The events only point to
    // the device, so it must outlive both sends.
    QPointingDevice device(QString::fromLatin1(c.name), 1000 + int(c.type), c.type, c.pointer,
                           QInputDevice::Capability::Position, 1, 3);
    // Emptied per case, so that indexes 0 and 1 are this case's press and release.
    model.events.clear();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), image->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier, &device);
    QCoreApplication::sendEvent(image, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), image->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier, &device);
    QCoreApplication::sendEvent(image, &release);
    // Two events mean neither the press nor the release was dropped; the kind is then checked on
    // both.
    ASSERT_EQ(model.events.size(), 2);
    EXPECT_EQ(model.events[0].kind, QString::fromLatin1(c.kind));
    EXPECT_EQ(model.events[1].kind, QString::fromLatin1(c.kind));
  }
}

TEST_F(InputRegionsTest, TheKeyScopeTakesEveryKeyIncludingTabAndShortcuts) {
  RecordingInputModel model{std::weak_ptr<FFI>()};
  QStringList focus;
  auto *scope = new RawKeyFocusScope(model, new QLabel(QStringLiteral("image")), [&](bool f) {
    focus << (f ? QStringLiteral("in") : QStringLiteral("out"));
  });
  // A second widget that accepts the focus gives Tab somewhere to go; without it, the focus check
  // below would prove little.
  auto *other = new QLineEdit;
  layout->addWidget(scope);
  layout->addWidget(other);
  int shortcutFired = 0;
  // The same combination is typed into the scope below, so the counter would rise if the window
  // took the key first.
  auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window);
  QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutFired; });
  window.show();
  // A widget only has the focus while its window is active, so the wait below depends on this.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(cvtest::waitUntil([&] { return scope->focusNode()->hasFocus(); })) << "the scope takes the focus when shown";
  EXPECT_EQ(scope->focusNode()->objectName(), QStringLiteral("rawkeyFocusNode"));
  EXPECT_EQ(focus.value(0), QStringLiteral("in"));

  QTest::keyClick(scope->focusNode(), Qt::Key_A);
  QTest::keyClick(scope->focusNode(), Qt::Key_Tab);
  QTest::keyClick(scope->focusNode(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(scope->focusNode()->hasFocus()) << "Tab does not move the focus away";
  EXPECT_EQ(shortcutFired, 0) << "the window's shortcuts do not see the session's keys";
  // The modifier is sent as a key of its own around W: Control (1000021) goes down first and up
  // last, so three clicks make eight entries.
  EXPECT_EQ(model.seen, (QStringList{QStringLiteral("key-down 41"), QStringLiteral("key-up 41"),
                                     QStringLiteral("key-down 1000001"), QStringLiteral("key-up 1000001"),
                                     QStringLiteral("key-down 1000021"), QStringLiteral("key-down 57"),
                                     QStringLiteral("key-up 57"), QStringLiteral("key-up 1000021")}));
  EXPECT_TRUE(other->text().isEmpty());

  // Leaving by an explicit call is still possible and is reported. value() gives an empty string
  // for a missing entry, so a lost report fails the comparison without an index error.
  other->setFocus();
  EXPECT_EQ(focus.value(1), QStringLiteral("out"));
}

// This test needs a real session, because the view-only flag lives in its FfiModel. The cursor is
// applied without showing the window.
TEST_F(InputRegionsTest, AViewOnlySessionNeverGetsTheRegionsCursor) {
  auto ffi = FFI::create(context);
  InputModel model{ffi};
  auto *image = new QWidget;
  auto *region = new RawPointerMouseRegion(model, image, QCursor(Qt::CrossCursor));
  layout->addWidget(region);
  EXPECT_EQ(image->cursor().shape(), Qt::CrossCursor);
  ffi->ffiModel()->viewOnly = true;
  region->setRegionCursor(QCursor(Qt::PointingHandCursor));
  // The attribute tells whether the widget has a cursor of its own; cursor() would return the
  // inherited one and hide the difference.
  EXPECT_FALSE(image->testAttribute(Qt::WA_SetCursor)) << "the child's own cursor shows";
  // With view-only off again, only the missing cursor can be the reason that none is set.
  ffi->ffiModel()->viewOnly = false;
  region->setRegionCursor(std::nullopt);
  EXPECT_FALSE(image->testAttribute(Qt::WA_SetCursor)) << "no cursor given: none of its own";
}

// Only moves without a button reach the model. The drag, the press, the release and the wheel step
// leave no entry in its log.
TEST_F(InputRegionsTest, TheCameraRegionReportsHoverAboveTheImageAsItsTopEdge) {
  RecordingInputModel model{std::weak_ptr<FFI>()};
  auto *image = new QWidget;
  int presses = 0;
  auto *region = new CameraRawPointerMouseRegion(model, image, {}, {}, [&](QMouseEvent &) { ++presses; });
  layout->setContentsMargins(0, 0, 0, 0);  // window positions equal the image's own here
  layout->addWidget(region);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Four pixels above the image: y is raised from -4 to 0, while x stays 12.
  sendMove(image, QPointF(12, -4), Qt::NoButton);
  sendMove(image, QPointF(12, 9), Qt::NoButton);
  sendMove(image, QPointF(13, 9), Qt::LeftButton);
  QTest::mousePress(image, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(5, 5));
  sendWheel(image, Qt::NoScrollPhase);
  EXPECT_EQ(model.seen, (QStringList{QStringLiteral("pos mouse 12 0 1"), QStringLiteral("pos mouse 12 9 1")}));
  // The press goes to the callback although the model hears nothing of it.
  EXPECT_EQ(presses, 1);
}

// The hint shows only while the selected tab is a remote one whose peer has the mode on, so the
// test changes the selection and the mode in turn.
TEST_F(InputRegionsTest, TheRelativeMouseHintFollowsTheSelectedTabsPeer) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  auto isRemote = [](QWidget *page) { return page && page->objectName().startsWith(QStringLiteral("remote_")); };
  // The test stands in for the page that owns both the tabs and the hint.
  auto *hint = new RelativeMouseModeHint(context, [&] { return selectedTabKey(controller, isRemote); });
  // Changes of the tabs reach the hint through this connection; changes of the mode below need no
  // call from the test.
  QObject::connect(&controller, &DesktopTabController::changed, hint, &RelativeMouseModeHint::refresh);
  layout->addWidget(hint);
  window.show();
  // isVisibleTo asks whether the hint would show if the window did, so the result does not depend
  // on the window being on screen.
  EXPECT_FALSE(hint->isVisibleTo(&window)) << "no tab";
  auto addTab = [&](const QString &key, bool remote) {
    TabInfo t;
    t.key = key;
    t.label = key;
    auto *page = new QWidget;
    page->setObjectName((remote ? QStringLiteral("remote_") : QStringLiteral("other_")) + key);
    t.page = page;
    controller.add(t);
  };
  addTab(QStringLiteral("p1"), true);
  addTab(QStringLiteral("p2"), true);
  StateGlobal &state = StateGlobal::instance(context);
  // The mode is kept per peer: p1 has it, but the tab added last is the selected one.
  state.setRelativeMouseMode(QStringLiteral("p1"), true);
  EXPECT_FALSE(hint->isVisibleTo(&window)) << "p2 is selected";
  controller.jumpTo(0);
  EXPECT_TRUE(hint->isVisibleTo(&window));
  EXPECT_FALSE(hint->textLabel()->text().isEmpty());
  state.setRelativeMouseMode(QStringLiteral("p1"), false);
  EXPECT_FALSE(hint->isVisibleTo(&window));
  // Switched on again so that the clear below hides the hint for want of a tab, not because the
  // mode is off.
  state.setRelativeMouseMode(QStringLiteral("p1"), true);
  EXPECT_TRUE(hint->isVisibleTo(&window));
  controller.clear();
  EXPECT_FALSE(hint->isVisibleTo(&window)) << "the last tab closed";
}

}  // namespace
