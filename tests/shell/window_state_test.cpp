// The window's state, toasts in the window and the display wake lock.
#include <QLabel>

#include "common/my_theme.h"
#include "common/toast.h"
#include "common/wakelock_manager.h"
#include "common/state_model.h"
#include "overlay_host.h"
#include "shell_fixture.h"

namespace {

// Runs the window's state object, its toasts and its wake lock against a scripted core. A test
// scripts the core's answers, calls the helper, then checks the value it gave or kept and the
// calls the core recorded. Tests that change an answer midway clear the earlier scripts first.
// Toasts are looked up in the window's overlay host, whose passive widgets are the ones on show.
class WindowStateTest : public cvtest::ShellTest {};

TEST_F(WindowStateTest, FullscreenAndMaximisedDriveTheTabBarAndResizeEdge) {
  StateGlobal &state = StateGlobal::instance(ctx);
  EXPECT_EQ(&state, &StateGlobal::instance(ctx));
  // Records every request to the platform window, so a repeated request shows up even where the
  // resulting state is the same.
  std::vector<bool> asked;
  state.windowFullscreenSetter = [&](int, bool on) { asked.push_back(on); };
  EXPECT_EQ(state.tabBarHeight(), 28.0);

  state.setFullscreen(true);
  state.setFullscreen(true);
  EXPECT_EQ(asked, std::vector<bool>{true});  // asked once
  EXPECT_FALSE(state.showTabBar());
  EXPECT_EQ(state.resizeEdgeSize(), 0.0);
  EXPECT_EQ(state.tabBarHeight(), 0.0);

  // Had this been remembered instead of ignored, the resize edge would be 0.0 rather than 5.0
  // after leaving full screen below.
  state.setMaximized(true);  // ignored while full screen
  EXPECT_FALSE(state.maximize());
  // The second argument false changes the state without calling the setter, so the list keeps its
  // single entry.
  state.setFullscreen(false, false);
  EXPECT_EQ(asked.size(), 1u);  // the caller already left full screen
  EXPECT_TRUE(state.showTabBar());
  EXPECT_EQ(state.resizeEdgeSize(), 5.0);
  // Outside full screen the same call takes effect, and a maximised window loses its 5.0 resize
  // edge.
  state.setMaximized(true);
  EXPECT_EQ(state.resizeEdgeSize(), 0.0);
}

TEST_F(WindowStateTest, InputSourceIsCachedUntilForced) {
  StateGlobal &state = StateGlobal::instance(ctx);
  core().script("main_get_input_source", {{"value", "Input source 2"}});
  EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 2"));
  EXPECT_EQ(state.getInputSource(), QStringLiteral("Input source 2"));
  EXPECT_TRUE(isInputSourceUi(ctx));
  EXPECT_EQ(core().callsOf("main_get_input_source").size(), 1u);
  // True skips the cached value, so this third read makes the second call to the core.
  state.getInputSource(true);
  EXPECT_EQ(core().callsOf("main_get_input_source").size(), 2u);

  core().clearScripts();
  // The scripted answer changes along with the value set, so the field ends at source 1 whether it
  // follows the argument or is read back from the core.
  core().script("main_get_input_source", {{"value", "Input source 1"}});
  const QUuid session = QUuid::createUuid();
  cvtest::await(state.setInputSource(session, QStringLiteral("Input source 1")));
  EXPECT_EQ(state.inputSource, QStringLiteral("Input source 1"));
  EXPECT_EQ(core().callsOf("main_set_input_source").at(0)["value"], "Input source 1");
}

TEST_F(WindowStateTest, ResolutionChoicesPerPeerAndDisplay) {
  StateGlobal &state = StateGlobal::instance(ctx);
  EXPECT_FALSE(state.getLastResolutionGroupValue(QStringLiteral("p"), 0).has_value());
  state.setLastResolutionGroupValue(QStringLiteral("p"), 1, QStringLiteral("1920x1080"));
  EXPECT_EQ(state.getLastResolutionGroupValue(QStringLiteral("p"), 1), QStringLiteral("1920x1080"));
  EXPECT_FALSE(state.getLastResolutionGroupValue(QStringLiteral("p"), 0).has_value());
  state.resetLastResolutionGroupValues(QStringLiteral("p"));
  EXPECT_FALSE(state.getLastResolutionGroupValue(QStringLiteral("p"), 1).has_value());

  int changes = 0;
  state.relativeMouseModes.bind(window.get(), [&](const auto &) { ++changes; });
  // Three calls give two notifications: setting true, then the removal. Repeating a value already
  // held is silent.
  state.setRelativeMouseMode(QStringLiteral("p"), true);
  state.setRelativeMouseMode(QStringLiteral("p"), true);
  state.removeRelativeMouseMode(QStringLiteral("p"));
  EXPECT_EQ(changes, 2);
}

TEST_F(WindowStateTest, ToastsStackAndEachLeavesAfterItsOwnTime) {
  // The first toast gets 150 and the second 1500, so there is a stretch in which only the second
  // is left to be checked.
  QLabel *first = showToast(ctx, QStringLiteral("<b>one</b>"), {{0.0, 0.8}, 150, false});
  QLabel *second = showCoreToast(ctx, QStringLiteral("two"), 1500);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->textFormat(), Qt::PlainText);
  EXPECT_EQ(first->text(), QStringLiteral("<b>one</b>"));  // shown unchanged
  EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
  auto *host = cv::OverlayHost::of(window.get());
  EXPECT_EQ(host->passiveWidgets().size(), 2);
  EXPECT_TRUE(host->testAttribute(Qt::WA_TransparentForMouseEvents));  // toasts let clicks through
  // Only the pointer is compared, so the check holds even when the label itself has been deleted
  // by then.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !host->passiveWidgets().contains(first); }, 30000));
  EXPECT_EQ(host->passiveWidgets(), QList<QWidget *>{second});  // the later one keeps its own time
  EXPECT_TRUE(cvtest::waitUntil([&] { return host->passiveWidgets().isEmpty(); }, 30000));

  // This context has no widget attached, so there is nowhere to put a toast and the result is
  // null.
  cv::WindowContext windowless;
  EXPECT_EQ(showToast(windowless, QStringLiteral("nowhere")), nullptr);
}

// A toast is a rounded card in its own colours: the corners stay clear, the box has the toast's
// colour, and the red toast's text is white on the red.
TEST_F(WindowStateTest, ToastsAreRoundedCardsInTheirOwnColours) {
  for (bool red : {false, true}) {
    SCOPED_TRACE(red ? "red" : "plain");
    QLabel *toast = red ? showRedToast(ctx, QStringLiteral("Failed")) : showToast(ctx, QStringLiteral("Copied"));
    ASSERT_NE(toast, nullptr);
    // ARGB32 keeps colours unmultiplied by their alpha, so a pixel can be compared with the
    // theme's colour even if the box is translucent.
    const QImage image = toast->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_GT(image.width(), 20);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "a square corner";
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0) << "a square corner";
    const QColor box = red ? QColor(244, 67, 54) : MyTheme::color(window.get()).toastBackground;
    // Halfway along the top and one row down lies inside the card, between the rounded corners and
    // above the text.
    const QColor top = QColor::fromRgba(image.pixel(image.width() / 2, 1));
    EXPECT_NEAR(top.alpha(), box.alpha(), 3);
    EXPECT_NEAR(top.red(), box.red(), 3);
    if (red) {
      // The red box has a lightness of (244 + 54) / 2 = 149, so only text pixels can pass 230.
      int white = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (QColor::fromRgba(image.pixel(x, y)).lightness() > 230) ++white;
      EXPECT_GT(white, 10) << "the text is white";
    }
  }
}

// A toast longer than the window is wide ran past both edges: it wraps inside the window.
TEST_F(WindowStateTest, ALongToastWrapsInsideTheWindow) {
  window->resize(400, 300);
  QString text = QStringLiteral("The deletion failed:");
  while (text.size() < 200) text += QStringLiteral(" the store could not be written");
  for (bool red : {false, true}) {
    SCOPED_TRACE(red ? "red" : "plain");
    QLabel *toast = red ? showRedToast(ctx, text) : showToast(ctx, text);
    ASSERT_NE(toast, nullptr);
    auto *host = cv::OverlayHost::of(window.get());
    EXPECT_GE(toast->x(), 0);
    EXPECT_LE(toast->x() + toast->width(), host->width());
    EXPECT_GT(toast->height(), 2 * toast->fontMetrics().height()) << "on more lines";
    // Without this, a window that grew to fit the toast would pass the edge checks too.
    EXPECT_EQ(window->width(), 400);
  }
}

TEST_F(WindowStateTest, ToastForACallWaitsForItsOutcome) {
  // The scripted error makes the call fail, so the success text must not appear.
  core().script("main_create_shortcut", {{"error", {{"code", "X"}, {"message", "denied"}}}});
  auto *host = cv::OverlayHost::of(window.get());
  showToastWhenDone(ctx, PlatformFFI::of(ctx).bind().mainCreateShortcut(QStringLiteral("1")),
                    QStringLiteral("Successful"));
  EXPECT_TRUE(host->passiveWidgets().isEmpty());  // nothing claimed before the core answered
  ASSERT_TRUE(cvtest::waitUntil([&] { return !host->passiveWidgets().isEmpty(); }));
  EXPECT_EQ(qobject_cast<QLabel *>(host->passiveWidgets().last())->text(), QStringLiteral("Failed"));

  core().clearScripts();
  showToastWhenDone(ctx, PlatformFFI::of(ctx).bind().mainCreateShortcut(QStringLiteral("1")),
                    QStringLiteral("Successful"));
  // The failure toast is still up and counts as one of the two; the newest is last in the list.
  ASSERT_TRUE(cvtest::waitUntil([&] { return host->passiveWidgets().size() == 2; }));
  EXPECT_EQ(qobject_cast<QLabel *>(host->passiveWidgets().last())->text(), QStringLiteral("Successful"));
}

// Notes each keep-awake request in a list owned by the test, so the list can still be read after
// the lock has taken over the fake. The pointer must be set before the first request.
struct FakeKeepAwake : cv::KeepAwake {
  std::vector<bool> *calls;
  bool setEnabled(bool on) override {
    calls->push_back(on);
    return true;
  }
};

TEST_F(WindowStateTest, WakeLockHoldsWhileAnyPageWantsItAndTheOptionAllows) {
  WakelockManager &lock = WakelockManager::of(ctx);
  std::vector<bool> calls;
  auto fake = std::make_unique<FakeKeepAwake>();
  fake->calls = &calls;
  lock.setKeepAwake(std::move(fake));
  // Only the addresses are used, to tell the two holders apart.
  int pageA = 0, pageB = 0;

  core().script("main_get_local_option", {{"value", "N"}});
  lock.enable(&pageA);
  lock.disable(&pageA);
  // With the option at "N" the device is not touched at all, not even to switch it off.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(core().callsOf("main_get_local_option").at(0)["key"], "keep-awake-during-outgoing-sessions");

  core().clearScripts();
  core().script("main_get_local_option", {{"value", ""}});  // on unless "N"
  // Page A switches the lock on, B only joins, A's leaving changes nothing while B holds it, and
  // B's leaving switches it off: two requests for four calls.
  lock.enable(&pageA);
  lock.enable(&pageB);
  lock.disable(&pageA);
  EXPECT_TRUE(lock.isOn());
  lock.disable(&pageB);
  EXPECT_FALSE(lock.isOn());
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

}  // namespace
