// The Resolution submenu's rows and changes, and the choice of the shown display: the switchers'
// cycle, the monitor buttons and the miniature map.
#include <gtest/gtest.h>

#include "../session/session_fixture.h"
#include "common/translate.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/monitor_menu_model.h"
#include "models/resolutions_menu_model.h"
#include "common/state_model.h"
#include "models/window_fit.h"
#include "desktop/widgets/screen_adjustor.h"

using namespace sessiontest;

namespace {

// Exercises the resolution menu model, the monitor switching functions and the screen adjustor
// against a simulated session, without a real peer. Tests write display data straight into the
// session's peer info, ask the model what it would show, then make a choice and read the recorded
// core calls. Sending is asynchronous, so tests wait for a call before looking at it, and drain
// pending tasks before claiming that something did not happen. The miniature map test needs no
// session and checks pure geometry.
const QString kResPeer = QStringLiteral("424242002");

// Stands in for the real window: it answers from plain fields and counts the adjustments asked
// for, so a test can tell whether the model decided to fit.
class RecordingFitter : public WindowFitter {
 public:
  bool can = true;
  // Three states: an empty value means the window could not tell, and the cases below expect that
  // to block fitting just as true does.
  std::optional<bool> maximized = false;
  bool fullscreen = false;
  int adjusted = 0;
  QCoro::Task<bool> isWindowCanBeAdjusted() override { co_return can; }
  std::optional<bool> isWindowMaximized() override { return maximized; }
  bool isFullscreen() override { return fullscreen; }
  QCoro::Task<> doAdjustWindow() override {
    ++adjusted;
    co_return;
  }
};

// The defaults describe a display at its native 1920x1080 with two sizes on offer, so a case names
// just the fields that differ. An original size of 0x0 makes the display virtual, and a current of
// -1 means all displays are shown together.
struct ShownDisplay {
  int width = 1920, height = 1080;
  int originalWidth = 1920, originalHeight = 1080;
  double scale = 1;
  int current = 0;
  QList<Resolution> resolutions{{1920, 1080}, {1280, 720}};
};

class ResolutionsMonitorTest : public QuietPeerTest {
 protected:
  ResolutionsMonitorTest() : QuietPeerTest(kResPeer) {}
  void SetUp() override {
    QuietPeerTest::SetUp();
    win = &window(1);
    ffi = startQuiet(win->ctx);
    fitter = std::make_shared<RecordingFitter>();
    model = std::make_unique<ResolutionsMenuModel>(ffi, kResPeer, fitter);
    // Shortened so that the later drains of 120 and 150 outlast the delay before the model checks
    // whether the peer obeyed.
    model->followUpDelayMs = 30;
    show({});
  }
  // The model goes before the session it was built on, and the tasks still queued are drained
  // before the base fixture takes its own state down.
  void TearDown() override {
    model.reset();
    ffi.reset();
    cvtest::drainPendingTasks();
    QuietPeerTest::TearDown();
  }
  // Replaces the peer's display list with a single display and sets the matching canvas rectangle.
  // Both must change together, because a test that alters just the rectangle is simulating a peer
  // that has carried out a resolution change.
  void show(const ShownDisplay &d) {
    PeerInfo &pi = *ffi->ffiModel()->peerInfo();
    RemoteDisplay display{0, 0, d.width, d.height};
    display.originalWidth = d.originalWidth;
    display.originalHeight = d.originalHeight;
    display.scale = d.scale;
    pi.setDisplays({display});
    pi.currentDisplay = d.current;
    pi.resolutions = d.resolutions;
    // The rectangle holds unscaled pixels: 3840x2160 at scale 2 is stored as such, and the model
    // is expected to report it as 1920x1080.
    ffi->ffiModel()->rect = QRectF(0, 0, d.width, d.height);
  }
  // The list grows over the whole test, so a second change is awaited as a size of 2 and read at
  // index 1.
  std::vector<json> changes() { return callsFor("session_change_resolution", ffi->sessionId); }
  // Expected labels go through the same translation as the model's, so they do not depend on the
  // language in use.
  QString tip(const char *key) { return translate(win->ctx, QString::fromLatin1(key)); }

  Window *win = nullptr;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<RecordingFitter> fitter;
  std::unique_ptr<ResolutionsMenuModel> model;
};

}  // namespace

TEST_F(ResolutionsMonitorTest, ResolutionRowsByDisplay) {
  const QSize local(1920, 1080);
  // The fit row needs a local size that differs from the shown one and is also listed, except on a
  // virtual display, which takes it with an empty list. For example, local 1920x1080 against a
  // list of 1280x720 and 1024x768 gives no fit row.
  const struct {
    const char *name;
    ShownDisplay display;
    std::optional<QSize> local;
    bool visible, original, fitLocal, custom;
    QString group;
  } cases[] = {
      {"at its native size, fitting the local one", {}, local, true, false, false, false, QStringLiteral("1920x1080")},
      {"scale 2 counts in logical pixels", {.width = 3840, .height = 2160, .originalWidth = 1920, .originalHeight = 1080, .scale = 2},
       local, true, false, false, false, QStringLiteral("1920x1080")},
      {"changed away from native", {.width = 1280, .height = 720}, local, true, true, true, false, QStringLiteral("1280x720")},
      {"local size not offered", {.width = 1280, .height = 720, .resolutions = {{1280, 720}, {1024, 768}}}, local, true, true, false,
       false, QStringLiteral("1280x720")},
      {"no local size", {.width = 1280, .height = 720}, std::nullopt, true, true, false, false, QStringLiteral("1280x720")},
      {"virtual display", {.width = 1280, .height = 720, .originalWidth = 0, .originalHeight = 0, .resolutions = {}}, local, true,
       true, true, true, QStringLiteral("1280x720")},
      {"one resolution only", {.resolutions = {{1920, 1080}}}, local, false, false, false, false, QStringLiteral("1920x1080")},
      {"all displays shown", {.current = -1}, local, false, false, true, false, QStringLiteral("0x0")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    show(c.display);
    // show() has just written a rectangle, so it is removed again here; without one the group
    // value falls back to 0x0.
    if (c.display.current == -1) ffi->ffiModel()->rect.reset();
    model->localResolution = c.local;
    EXPECT_EQ(model->visible(), c.visible);
    EXPECT_EQ(model->showOriginal(), c.original);
    EXPECT_EQ(model->showFitLocal(), c.fitLocal);
    EXPECT_EQ(model->isVirtual(), c.custom);
    EXPECT_EQ(model->groupValue(), c.group);
  }
  // The last case left the rectangle empty, so a changed display is set up afresh before the
  // labels are read.
  show({.width = 1280, .height = 720});
  model->localResolution = local;
  EXPECT_EQ(model->originalLabel(), tip("resolution_original_tip") + QStringLiteral(" 1920x1080"));
  EXPECT_EQ(model->fitLocalLabel(), tip("resolution_fit_local_tip") + QStringLiteral(" 1920x1080"));
  EXPECT_EQ(model->supportedValues(), (QStringList{QStringLiteral("1920x1080"), QStringLiteral("1280x720")}));
  model->localResolution.reset();
  // The label can still be built without a local size, although the row itself is hidden then, as
  // the "no local size" case shows.
  EXPECT_EQ(model->fitLocalLabel(), tip("resolution_fit_local_tip") + QStringLiteral(" 0x0"));
  // The original row exists only when the peer lists the native size.
  show({.width = 1280, .height = 720, .resolutions = {{1280, 720}, {1024, 768}}});
  EXPECT_EQ(model->originalRow(), std::nullopt);
}

TEST_F(ResolutionsMonitorTest, ChoicesSendWhatChangesAndFitTheWindowAfterwards) {
  show({});
  // None of these three may reach the core: the first equals the shown size, the second is no
  // choice, and the third lacks a height.
  model->onChanged(QStringLiteral("1920x1080"));  // in effect already
  model->onChanged(std::nullopt);
  model->onChanged(QStringLiteral("1280x"));
  EXPECT_TRUE(changes().empty());

  model->onChanged(QStringLiteral("1280x720"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !changes().empty(); }));
  EXPECT_EQ(changes()[0], (json{{"sessionId", ffi->sessionId.toString(QUuid::WithoutBraces).toStdString()},
                                {"display", 0}, {"width", 1280}, {"height", 720}}));
  // The peer did not carry it out: the window is left alone.
  cvtest::drainPendingTasks(120);
  // The rectangle still says 1920x1080 after the follow-up delay, which is how the model knows
  // that the request had no effect.
  EXPECT_EQ(fitter->adjusted, 0);

  // It did: the window is fitted, unless maximised, full screen or not adjustable.
  const struct {
    const char *name;
    bool can;
    std::optional<bool> maximized;
    bool fullscreen;
    int adjusted;
  } cases[] = {
      {"fits", true, false, false, 1},
      {"maximised", true, true, false, 0},
      {"maximised state unknown", true, std::nullopt, false, 0},
      {"full screen", true, false, true, 0},
      {"cannot be adjusted", false, false, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fitter->can = c.can;
    fitter->maximized = c.maximized;
    fitter->adjusted = 0;
    // Full screen is set on the window's global state while the fitter's own flag stays false, so
    // the 0 expected for that case has to come from the global state.
    StateGlobal::instance(win->ctx).fullscreen.set(c.fullscreen);
    // Back to 1920x1080 first; otherwise 1280x720 would already be in effect from the previous
    // round and the choice would be ignored.
    show({});
    model->onChanged(QStringLiteral("1280x720"));
    // Plays the peer's part by giving the canvas the requested size. It has to happen before the
    // drain lets the follow-up check run.
    ffi->ffiModel()->rect = QRectF(0, 0, 1280, 720);
    cvtest::drainPendingTasks(150);
    EXPECT_EQ(fitter->adjusted, c.adjusted);
  }
  StateGlobal::instance(win->ctx).fullscreen.set(false);
}

TEST_F(ResolutionsMonitorTest, CustomResolutionIsRememberedAndNeedsAPixelEachWay) {
  // The zero original size makes this a virtual display, which is what allows a custom size.
  show({.width = 1280, .height = 720, .originalWidth = 0, .originalHeight = 0, .resolutions = {{1920, 1080}, {1280, 720}}});
  EXPECT_EQ(model->customWidth(), QString());
  // Characters other than digits are dropped, so "16a00x" becomes 1600. Setting one side also
  // fills the other from the shown size, here 720.
  model->setCustomWidth(QStringLiteral("16a00x"));
  EXPECT_EQ(model->customWidth(), QStringLiteral("1600"));
  EXPECT_EQ(model->customHeight(), QStringLiteral("720")) << "starts from the shown size";
  model->setCustomHeight(QStringLiteral("900123"));
  // Input is cut to four digits: 900123 gives 9001.
  EXPECT_EQ(model->customHeight(), QStringLiteral("9001"));

  QStringList log;
  // The sink writes into a local list by reference, so it must be removed before that list goes
  // out of scope.
  const int sink = cv::addLogSink([&](const QString &l) { log << l; });
  // Zero and an empty height are both refused while the width is a valid 1600; each attempt logs
  // one message and sends nothing, hence the 2 below.
  for (const char *bad : {"0", ""}) {
    model->setCustomHeight(QString::fromLatin1(bad));
    model->onChanged(QStringLiteral("custom"));
  }
  cv::removeLogSink(sink);
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(log.filter(QStringLiteral("Invalid custom resolution")).size(), 2);

  // The width of 1600 entered earlier is still remembered, so a valid height is enough to complete
  // the pair.
  model->setCustomHeight(QStringLiteral("900"));
  model->onChanged(QStringLiteral("custom"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !changes().empty(); }));
  EXPECT_EQ(changes()[0]["width"], 1600);
  EXPECT_EQ(changes()[0]["height"], 900);
  // Still "custom" when the display matches a listed size; the original and fit rows leave it.
  show({.width = 1920, .height = 1080, .originalWidth = 0, .originalHeight = 0});
  // 1920x1080 is one of the listed sizes, yet the remembered custom choice takes precedence over
  // the match.
  EXPECT_EQ(model->groupValue(), QStringLiteral("custom"));
  // This size is not in the list; a virtual display accepts it all the same.
  model->localResolution = QSize(2560, 1440);
  model->chooseFitLocal();
  ASSERT_TRUE(cvtest::waitUntil([&] { return changes().size() == 2; }));
  EXPECT_EQ(changes()[1]["width"], 2560);
  EXPECT_EQ(model->groupValue(), QStringLiteral("custom"));
  // Picking a listed row ends the custom choice. The group then follows the display again, and
  // that is still 1920x1080 because nothing has carried out the 1280x720 request.
  model->onChanged(QStringLiteral("1280x720"));
  EXPECT_EQ(model->groupValue(), QStringLiteral("1920x1080"));
}

TEST_F(ResolutionsMonitorTest, LocalResolutionFromTheCore) {
  ASSERT_TRUE(sim({{"cmd", "local"}, {"main", {2560, 1440}}}).value("ok", false));
  model->loadLocalResolution();
  EXPECT_EQ(model->localResolution, QSize(2560, 1440));
  // A missing main display must clear the 2560x1440 loaded before, not leave it standing.
  ASSERT_TRUE(sim({{"cmd", "local"}, {"main", nullptr}}).value("ok", false));
  model->loadLocalResolution();
  EXPECT_EQ(model->localResolution, std::nullopt);
  // A reply with a width but no height counts as no size at all.
  core().script("main_get_main_display", {{"value", R"({"w":1920})"}});
  model->loadLocalResolution();
  EXPECT_EQ(model->localResolution, std::nullopt);
  // On Wayland the screen that holds the window tells.
  core().clearScripts();
  // The core still reports 2560x1440 here, so getting 3000x2000 proves that the window's screen
  // wins.
  ASSERT_TRUE(sim({{"cmd", "local"}, {"wayland", true}, {"main", {2560, 1440}}}).value("ok", false));
  model->waylandScreenSize = [] { return std::optional(QSize(3000, 2000)); };
  model->loadLocalResolution();
  EXPECT_EQ(model->localResolution, QSize(3000, 2000));
}

TEST_F(ResolutionsMonitorTest, MonitorCycleAndButtons) {
  // The label counts from one and the next index wraps, so 2 of 3 shows "3" and leads to 0. An
  // index outside the range, such as -1 or 7, shows "*" and leads to 0. With fewer than two
  // displays there is nowhere to go.
  const struct {
    int total, current;
    QString label;
    std::optional<int> next;
  } cycles[] = {
      {3, -1, QStringLiteral("*"), 0}, {3, 0, QStringLiteral("1"), 1}, {3, 2, QStringLiteral("3"), 0},
      {3, 7, QStringLiteral("*"), 0},  {1, 0, QStringLiteral("1"), std::nullopt}, {0, -1, QStringLiteral("*"), std::nullopt},
  };
  for (const auto &c : cycles) {
    const MonitorCycle cycle{c.total, c.current};
    EXPECT_EQ(cycle.label(), c.label) << c.total << "/" << c.current;
    EXPECT_EQ(cycle.next(), c.next) << c.total << "/" << c.current;
  }
  EXPECT_EQ((MonitorCycle{3, -1}).tooltip(QStringLiteral("Switch display")), QStringLiteral("Switch display (*/3)"));

  // Presses: the shown display sends nothing; another is switched to in this tab, or opened on its
  // own when the peer supports several UI sessions and the user asked for individual windows.
  PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  pi.setDisplays({RemoteDisplay{0, 0, 1920, 1080}, RemoteDisplay{1920, 0, 1920, 1080}});
  // The shown display is read from this shared state, so setting it to 0 makes the next press on 0
  // a press on what is already shown.
  CurrentDisplayState::find(win->ctx, kResPeer)->set(0);
  chooseMonitor(ffi, kResPeer, 0, true);
  EXPECT_TRUE(callsFor("session_switch_display", ffi->sessionId).empty());
  nextMonitor(ffi, kResPeer);
  const auto switched = callsFor("session_switch_display", ffi->sessionId);
  ASSERT_EQ(switched.size(), 1u);
  // The core takes a list of displays, so even a single one is sent as an array.
  EXPECT_EQ(switched[0]["value"], json::array({1}));
  EXPECT_EQ(switched[0]["isDesktop"], true);

  pi.isSupportMultiUiSession = true;
  cvtest::await(PlatformFFI::of(win->ctx).bind().sessionSetDisplaysAsIndividualWindows(ffi->sessionId, QStringLiteral("Y")));
  // Display 1 may count as shown after the switch above, and a press on the shown display does
  // nothing; going back to 0 makes the press meaningful.
  CurrentDisplayState::find(win->ctx, kResPeer)->set(0);
  // Cleared so that the count of one below belongs to this press alone.
  facility->calls.clear();
  chooseMonitor(ffi, kResPeer, 1, true);
  ASSERT_EQ(facility->calls.size(), 1);
  EXPECT_EQ(facility->calls[0].method, QStringLiteral("open_monitor_session"));
  EXPECT_EQ(json::parse(facility->calls[0].argument.toString().toStdString())["display"], 1);
  // The one call is the earlier switch by nextMonitor; the individual window added none.
  EXPECT_EQ(callsFor("session_switch_display", ffi->sessionId).size(), 1u) << "the tab keeps its view";
}

TEST(MiniMonitorMapTest, TwoDisplaysSideBySideAndDegenerateInput) {
  const QList<RemoteDisplay> two{RemoteDisplay{0, 0, 1920, 1080}, RemoteDisplay{1920, 0, 1920, 1080}};
  const MiniMonitorMap map = miniMonitorMap(QRectF(0, 0, 3840, 1080), two, 1);
  ASSERT_EQ(map.boxes.size(), 2u);
  // The map is drawn at 1/45: a height of 1080 becomes 24 and a width of 1920 becomes 42.67. With
  // a margin of 4 on each side the whole is 2 x 42.67 + 8 = 93.33 wide and 24 + 8 = 32 high, and
  // the second box starts at 4 + 42.67 = 46.67.
  EXPECT_NEAR(map.size.width(), 93.0 + 1.0 / 3, 1e-9);
  EXPECT_NEAR(map.size.height(), 32, 1e-9);
  EXPECT_NEAR(map.boxes[0].rect.left(), 4, 1e-9);
  EXPECT_NEAR(map.boxes[1].rect.left(), 46.0 + 2.0 / 3, 1e-9);
  EXPECT_NEAR(map.boxes[1].rect.top(), 4, 1e-9);
  EXPECT_NEAR(map.boxes[0].rect.width(), 42.0 + 2.0 / 3, 1e-9);
  EXPECT_NEAR(map.boxes[0].rect.height(), 24, 1e-9);
  EXPECT_NEAR(map.boxes[0].fontSize, 15.6, 1e-9);
  EXPECT_FALSE(map.boxes[0].shown);
  EXPECT_TRUE(map.boxes[1].shown);

  // A scaled display counts in logical pixels.
  RemoteDisplay hidpi{0, 0, 3840, 2160};
  hidpi.scale = 2;
  // 3840 physical pixels at scale 2 are 1920 logical ones, so the box is as wide as that of a
  // plain 1920 display.
  EXPECT_NEAR(miniMonitorMap(QRectF(0, 0, 1920, 1080), {hidpi}, 0).boxes[0].rect.width(), 1920 / 45.0, 1e-9);

  // No rectangle, no displays, and a zero or negative height each give an empty map, since none of
  // them leaves a usable ratio to scale by.
  EXPECT_TRUE(miniMonitorMap(std::nullopt, two, 0).empty());
  EXPECT_TRUE(miniMonitorMap(QRectF(0, 0, 3840, 1080), {}, 0).empty());
  EXPECT_TRUE(miniMonitorMap(QRectF(0, 0, 3840, 0), two, 0).empty());
  EXPECT_TRUE(miniMonitorMap(QRectF(0, 10, 3840, -10), two, 0).empty());
}


TEST_F(ResolutionsMonitorTest, ScreenAdjustorFitsTheWindowToTheDisplay) {
  auto &windows = facility;
  windows->frames[1] = QRectF(100, 100, 1016, 739);  // the window is 16 wider and 39 higher than its view
  win->widget->resize(1000, 700);
  // The count has to exist for this window before the find() calls below can reach it.
  RemoteCountState::init(win->ctx);
  int exits = 0;
  auto adjustor = std::make_shared<ScreenAdjustor>(ffi, [&] { ++exits; });
  adjustor->screenSource = [] { return std::optional(ScreenInfo{QRectF(0, 0, 2560, 1440), QRectF(0, 0, 2560, 1400), 1}); };
  adjustor->fullscreenExitWaitMs = 20;
  show({});  // 1920 x 1080

  // Runs the coroutine to its end and returns its answer. The adjustor and the result pointer are
  // passed as arguments because captures would die with the temporary lambda, while arguments are
  // kept in the coroutine's frame.
  const auto can = [&] {
    std::optional<bool> out;
    [](std::shared_ptr<ScreenAdjustor> a, std::optional<bool> *o) -> QCoro::Task<> { *o = co_await a->isWindowCanBeAdjusted(); }(adjustor, &out);
    EXPECT_TRUE(cvtest::waitUntil([&] { return out.has_value(); }));
    return out.value_or(false);
  };
  // Fitting is offered for the "original" view style and refused for "adaptive".
  cvtest::await(PlatformFFI::of(win->ctx).bind().sessionSetViewStyle(ffi->sessionId, QStringLiteral("adaptive")));
  EXPECT_FALSE(can());
  cvtest::await(PlatformFFI::of(win->ctx).bind().sessionSetViewStyle(ffi->sessionId, QStringLiteral("original")));
  EXPECT_TRUE(can());
  RemoteCountState::find(win->ctx)->set(2);
  EXPECT_FALSE(can()) << "two remote tabs";
  RemoteCountState::find(win->ctx)->set(1);

  // Adjusting leaves full screen (always asked), sets the frame and clears the maximised state.
  StateGlobal::instance(win->ctx).maximize.set(true);
  run(adjustor->doAdjustWindow());
  ASSERT_EQ(windows->setFrames.size(), 1u);
  // The size is 1920 + 16 by 1080 + 39 + 28 for the tab bar. Centring on the old middle (608,
  // 469.5) would put the corner at (-360, -104), so it is held at the screen's 0, 0.
  EXPECT_EQ(windows->setFrames[0], std::make_pair(1, QRectF(0, 0, 1936, 1147)));
  EXPECT_EQ(exits, 1);
  EXPECT_FALSE(StateGlobal::instance(win->ctx).maximize());

  // A display larger than the screen: no row, no frame; no screen at all: the same.
  show({.width = 3840, .height = 2160, .originalWidth = 3840, .originalHeight = 2160});
  EXPECT_FALSE(can());
  run(adjustor->doAdjustWindow());
  // The count is still the one from the first adjustment, so the oversized display set no frame.
  EXPECT_EQ(windows->setFrames.size(), 1u);
  show({});
  adjustor->screenSource = [] { return std::optional<ScreenInfo>(); };
  EXPECT_FALSE(can());
}
