// Blocking local input while a remote user drives the mouse, against the stand-in core: the gate,
// the mouse-time check with its 120 ms settle, the wrapper's pointer and focus hold, and the Home
// page's use of it.
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "common/widgets/remote_block.h"
#include "core_fixture.h"
#include "corvane_test_options.h"
#include "desktop/pages/desktop_home_page.h"
#include "models/native_model.h"
#include "models/server_model.h"

using cvtest::waitUntil;

namespace {

class RemoteBlockTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    setOption("access-mode", "");
    setOption("allow-remote-config-modification", "");
    // The core keeps the last input time for the whole process: start every test without any.
    setMouseTime(0);
  }
  void TearDown() override {
    setOption("access-mode", "");
    setOption("allow-remote-config-modification", "");
    CoreTest::TearDown();
  }

  CorvaneImpl &bind() { return PlatformFFI::of(context).bind(); }
  void setOption(const char *key, const char *value) {
    cvtest::await(bind().mainSetOption(QString::fromLatin1(key), QString::fromLatin1(value)));
  }
  void setMouseTime(double ms) {
    reinterpret_cast<corvane_test_set_mouse_time_fn>(core().resolve("corvane_test_set_mouse_time"))(ms);
  }
  static double now() { return double(QDateTime::currentMSecsSinceEpoch()); }
  // Input that counts as recent however long the check's core calls take on a loaded machine.
  static double recent() { return now() + 60000; }

  template <typename T>
  static T run(QCoro::Task<T> task) {
    waitUntil([&] { return task.isReady(); });
    EXPECT_TRUE(task.isReady());
    if constexpr (!std::is_void_v<T>) return QCoro::waitFor(std::move(task));
  }

  static void enter(QWidget *w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &e);
  }
  static void leave(QWidget *w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }

  cv::WindowContext context;
};

TEST_F(RemoteBlockTest, GateFollowsControlPermissionsThenAccessModeThenRemoteModification) {
  struct Case {
    const char *common, *accessMode, *remoteModify;
    bool blockable;
  } cases[] = {
      {"true", "view", "", false},   // the control permissions decide first
      {"false", "full", "Y", true},
      {"", "view", "Y", true},       // then the access mode
      {"", "full", "", false},
      {"", "custom", "Y", false},    // then whether remote changes of the settings are allowed
      {"", "custom", "", true},
      {"", "", "N", true},
  };
  for (const Case &c : cases) {
    core().clearScripts();
    if (*c.common) core().script("main_get_common", {{"value", c.common}});
    setOption("access-mode", c.accessMode);
    setOption("allow-remote-config-modification", c.remoteModify);
    EXPECT_EQ(run(canBeBlocked(context)), c.blockable) << c.common << " / " << c.accessMode << " / " << c.remoteModify;
  }
}

TEST_F(RemoteBlockTest, AClosedGateClearsTheFlagWithoutAskingForTheMouse) {
  auto flag = std::make_shared<cv::Observable<bool>>(true);
  setOption("access-mode", "full");
  run(shouldBeBlocked(context, flag, canBeBlockedGate(context)));
  EXPECT_FALSE(flag->value());
  EXPECT_TRUE(core().callsOf("main_check_mouse_time").empty());
  EXPECT_TRUE(core().callsOf("main_get_mouse_time").empty());
}

TEST_F(RemoteBlockTest, RecentRemoteMouseInputSetsTheFlagAfterTheSettleAndOldInputClearsIt) {
  auto flag = std::make_shared<cv::Observable<bool>>(false);
  setMouseTime(recent());
  QElapsedTimer clock;
  clock.start();
  auto task = shouldBeBlocked(context, flag, canBeBlockedGate(context));
  ASSERT_TRUE(waitUntil([&] { return !core().callsOf("main_check_mouse_time").empty(); }));
  // The core is asked for the time only after the settle, and the flag waits for it.
  EXPECT_TRUE(core().callsOf("main_get_mouse_time").empty());
  EXPECT_FALSE(flag->value());
  ASSERT_TRUE(waitUntil([&] { return flag->value(); }));
  EXPECT_GE(clock.elapsed(), 110);
  EXPECT_EQ(core().callsOf("main_get_mouse_time").size(), 1u);
  run(std::move(task));

  // Input older than 120 ms before the check is the local user's own: the flag goes.
  setMouseTime(now() - 1000);
  run(shouldBeBlocked(context, flag));
  EXPECT_FALSE(flag->value());
}

TEST_F(RemoteBlockTest, WrapperHoldsPointerAndFocusWhileBlockedAndLeavingReleases) {
  // The content given when the block is made, or made inside it and given afterwards.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "content given afterwards" : "content given at once");
    auto flag = std::make_shared<cv::Observable<bool>>(false);
    std::unique_ptr<RemoteBlock> block(later ? buildRemoteBlock(context, flag, nullptr, true) : nullptr);
    auto *content = new QWidget(block.get());
    auto *edit = new QLineEdit(content);
    auto *button = new QPushButton(QStringLiteral("Go"), content);
    auto *l = new QVBoxLayout(content);
    l->addWidget(edit);
    l->addWidget(button);
    if (later) {
      block->setContent(content);
      QLabel other;
      block->setContent(&other);  // only the first content is taken
      EXPECT_EQ(other.parentWidget(), nullptr);
    } else {
      block.reset(buildRemoteBlock(context, flag, content, true));
    }
    EXPECT_EQ(block->content(), content);
    block->resize(300, 200);
    block->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(block.get()));
    edit->setFocus();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    setMouseTime(recent());
    enter(block.get());
    ASSERT_TRUE(waitUntil([&] { return flag->value(); }));
    EXPECT_TRUE(block->shield()->isVisible());
    const QPoint onButton = button->mapTo(block.get(), button->rect().center());
    EXPECT_EQ(block->childAt(onButton), block->shield());
    QTest::mouseClick(block->shield(), Qt::LeftButton, {}, onButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(edit->hasFocus());
    EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    // The dimming layer is black at half opacity over the content.
    const QImage shot = block->grab().toImage();
    const QColor c = shot.pixelColor(block->width() - 2, block->height() - 2);
    const QColor plain = content->palette().color(QPalette::Window);
    EXPECT_NEAR(c.red(), plain.red() / 2, 2);

    leave(block.get());
    EXPECT_FALSE(flag->value());
    EXPECT_FALSE(block->shield()->isVisible());
    EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(block->childAt(onButton), button);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
  }
}

TEST_F(RemoteBlockTest, HomePageWrapsItsRowAndChecksOnPointerEntryAndOnResume) {
  ServerModel model(context);
  model.pollTimer()->stop();
  DesktopHomePage page(context, model);
  page.pollTimer()->stop();
  page.resize(700, 500);
  page.show();
  // Showing may activate the application, which checks too: every check started must end before
  // the calls are counted. A check past its gate has noted the mouse time and ends by reading it
  // back after its pause; the gate itself only waits for the core.
  const auto settle = [] {
    cvtest::settle();
    ASSERT_TRUE(waitUntil(
        [] { return core().callsOf("main_check_mouse_time").size() == core().callsOf("main_get_mouse_time").size(); },
        30000));
    cvtest::settle();
  };
  settle();
  ASSERT_NE(page.remoteBlock(), nullptr);
  EXPECT_EQ(page.remoteBlock()->flag(), page.blockFlag());
  EXPECT_TRUE(page.remoteBlock()->content()->isAncestorOf(page.leftPane()));

  core().clearCalls();
  setMouseTime(recent());
  enter(page.remoteBlock());
  ASSERT_TRUE(waitUntil([&] { return page.blockFlag()->value(); }));
  EXPECT_EQ(core().callsOf("main_check_mouse_time").size(), 1u);
  EXPECT_TRUE(page.remoteBlock()->shield()->isVisible());
  leave(page.remoteBlock());
  EXPECT_FALSE(page.blockFlag()->value());
  settle();

  // The application coming back to the foreground checks again.
  core().clearCalls();
  setMouseTime(recent());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return page.blockFlag()->value(); }));
  EXPECT_EQ(core().callsOf("main_check_mouse_time").size(), 1u);
  // Other state changes do not.
  leave(page.remoteBlock());
  settle();
  core().clearCalls();
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  settle();
  EXPECT_TRUE(core().callsOf("main_check_mouse_time").empty());
  EXPECT_FALSE(page.blockFlag()->value());
}

}  // namespace
