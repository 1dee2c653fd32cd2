// The Display and Monitor menus as the user sees them: rows present by view style and peer, what a
// press sends, which presses keep the menu open, and the monitor buttons and switchers.
#include <QAbstractButton>
#include <QTest>
#include <gtest/gtest.h>

#include "../session/session_fixture.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/edge_thickness_control.h"
#include "desktop/widgets/monitor_menu.h"
#include "desktop/widgets/rect_value_thumb_shape.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "recording_prompts.h"

using namespace sessiontest;

namespace {

const QString kMenuPeer = QStringLiteral("424242003");

class MenuWidgetsTest : public QuietPeerTest {
 protected:
  MenuWidgetsTest() : QuietPeerTest(kMenuPeer) {}
  void SetUp() override {
    QuietPeerTest::SetUp();
    win = &window(1);
    win->widget->show();
    prompts = cvtest::RecordingPrompts::installIn(win->ctx);
    ffi = startQuiet(win->ctx);
    PeerInfo &pi = *ffi->ffiModel()->peerInfo();
    pi.platform = QStringLiteral("Linux");
    pi.version = QStringLiteral("1.3.0");
    pi.setDisplays({RemoteDisplay{0, 0, 1920, 1080}, RemoteDisplay{1920, 0, 1280, 1024}});
    pi.currentDisplay = 0;
    CurrentDisplayState::find(win->ctx, kMenuPeer)->set(0);
  }
  void TearDown() override {
    delete popup;
    ffi.reset();
    cvtest::drainPendingTasks();
    QuietPeerTest::TearDown();
  }
  void setStyle(const char *style) {
    cvtest::await(PlatformFFI::of(win->ctx).bind().sessionSetViewStyle(ffi->sessionId, QString::fromLatin1(style)));
  }
  // Opens the Display menu and waits for its rows.
  ToolbarMenuPanel *open() {
    state = std::make_shared<DisplayMenuState>(kMenuPeer, ffi, [this](bool on) { fullscreenCalls.push_back(on); });
    popup = openDisplayMenu(win->widget.get(), QRect(10, 10, 20, 20), state);
    EXPECT_TRUE(cvtest::waitUntil([&] { return popup && popup->panel(); }));
    return popup ? popup->panel() : nullptr;
  }
  // Waits for the next build of the open menu.
  ToolbarMenuPanel *nextBuild(ToolbarMenuPanel *old) {
    EXPECT_TRUE(cvtest::waitUntil([&] { return popup && popup->panel() && popup->panel() != old; }));
    return popup ? popup->panel() : nullptr;
  }
  static int indexOf(const ToolbarMenuPanel *panel, const QString &label) {
    for (size_t i = 0; i < panel->rows().size(); ++i)
      if (panel->rows()[i].label == label) return static_cast<int>(i);
    return -1;
  }
  static bool has(const ToolbarMenuPanel *panel, const char *label) { return indexOf(panel, QString::fromLatin1(label)) >= 0; }
  std::vector<json> calls(const std::string &op) { return callsFor(op, ffi->sessionId); }

  Window *win = nullptr;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<DisplayMenuState> state;
  QPointer<ToolbarMenuPopup> popup;
  std::vector<bool> fullscreenCalls;
};

}  // namespace

TEST_F(MenuWidgetsTest, ScrollSectionFollowsTheViewStyleAndScrollEdgeKeepsTheMenuOpen) {
  setStyle("adaptive");
  ToolbarMenuPanel *panel = open();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(has(panel, "Scale adaptive"));
  EXPECT_FALSE(has(panel, "ScrollAuto"));
  EXPECT_TRUE(has(panel, "Image Quality"));
  EXPECT_TRUE(has(panel, "Codec"));
  delete popup;

  // Original with a picture larger than the view: the three scroll styles, enabled.
  setStyle("original");
  ffi->canvasModel()->imageOverflow().set(true);
  panel = open();
  const int edge = indexOf(panel, QStringLiteral("ScrollEdge"));
  ASSERT_GE(edge, 0);
  EXPECT_TRUE(panel->rowWidget(static_cast<size_t>(edge))->isEnabled());
  EXPECT_TRUE(panel->findChildren<EdgeThicknessControl *>().isEmpty());
  QTest::mouseClick(static_cast<QAbstractButton *>(panel->rowWidget(static_cast<size_t>(edge))), Qt::LeftButton);
  panel = nextBuild(panel);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(popup->isHidden()) << "ScrollEdge keeps the menu open";
  ASSERT_EQ(calls("session_set_scroll_style").size(), 1u);
  EXPECT_EQ(calls("session_set_scroll_style")[0]["value"], "scrolledge");
  EXPECT_EQ(ffi->canvasModel()->scrollStyle(), ScrollStyle::scrolledge);

  // The slider sends whole pixels from 20 to 150, each step.
  const auto sliders = panel->findChildren<EdgeThicknessControl *>();
  ASSERT_EQ(sliders.size(), 1);
  RectValueSlider *slider = sliders[0]->slider();
  EXPECT_EQ(slider->value(), 100);
  slider->setValue(37);
  slider->setValue(500);
  ASSERT_TRUE(cvtest::waitUntil([&] { return calls("session_set_edge_scroll_edge_thickness").size() == 2; }));
  EXPECT_EQ(calls("session_set_edge_scroll_edge_thickness")[0]["value"], 37);
  EXPECT_EQ(calls("session_set_edge_scroll_edge_thickness")[1]["value"], 150);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->canvasModel()->edgeScrollEdgeThickness == 150; }));

  // The picture fits: the scroll rows are disabled; choosing a radio that closes closes the menu.
  delete popup;
  ffi->canvasModel()->imageOverflow().set(false);
  panel = open();
  EXPECT_FALSE(panel->rowWidget(static_cast<size_t>(indexOf(panel, QStringLiteral("ScrollAuto"))))->isEnabled());
  QTest::mouseClick(static_cast<QAbstractButton *>(panel->rowWidget(static_cast<size_t>(indexOf(panel, QStringLiteral("Scale adaptive"))))),
                    Qt::LeftButton);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !popup || popup->isHidden(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_set_view_style").empty(); }));
  EXPECT_EQ(calls("session_set_view_style").back()["value"], "adaptive");
}

TEST_F(MenuWidgetsTest, ScaleCustomStaysOpenAndShowsTheCustomScaleSlot) {
  setStyle("original");
  int built = 0;
  ToolbarMenuPanel *panel = open();
  state->customScaleRow = [&](const std::shared_ptr<FFI> &, std::function<void()>, QWidget *parent) {
    ++built;
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("customScaleRow"));
    return w;
  };
  QTest::mouseClick(static_cast<QAbstractButton *>(panel->rowWidget(static_cast<size_t>(indexOf(panel, QStringLiteral("Scale custom"))))),
                    Qt::LeftButton);
  panel = nextBuild(panel);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(popup->isHidden());
  EXPECT_EQ(built, 1);
  EXPECT_NE(panel->findChild<QWidget *>(QStringLiteral("customScaleRow")), nullptr);
}

TEST_F(MenuWidgetsTest, PrivacyRowTogglesAndAsksForDisplayOne) {
  ffi->ffiModel()->peerInfo()->features.privacyMode = false;
  ToolbarMenuPanel *panel = open();
  EXPECT_FALSE(has(panel, "Privacy mode"));
  delete popup;

  ffi->ffiModel()->peerInfo()->features.privacyMode = true;
  panel = open();
  const int row = indexOf(panel, QStringLiteral("Privacy mode"));
  ASSERT_GE(row, 0);
  panel->press(static_cast<size_t>(row));
  ASSERT_EQ(calls("session_toggle_option").size(), 1u);
  EXPECT_EQ(calls("session_toggle_option")[0]["value"], "privacy-mode");
  // The peer reports it on; the row shows it checked.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !PrivacyModeState::find(win->ctx, kMenuPeer)->value().isEmpty(); }));
  panel = open();
  EXPECT_TRUE(panel->rows()[static_cast<size_t>(indexOf(panel, QStringLiteral("Privacy mode")))].checked);
  PrivacyModeState::find(win->ctx, kMenuPeer)->set(QString());

  // Display 2 shown on a Linux peer: nothing is sent, the box says why.
  ffi->ffiModel()->peerInfo()->currentDisplay = 1;
  panel = open();
  panel->press(static_cast<size_t>(indexOf(panel, QStringLiteral("Privacy mode"))));
  EXPECT_EQ(calls("session_toggle_option").size(), 1u);
  ASSERT_EQ(prompts->of(cvtest::RecordingPrompts::Kind::messageBox).size(), 1);
  EXPECT_EQ(prompts->of(cvtest::RecordingPrompts::Kind::messageBox)[0].box.text, QStringLiteral("Please switch to Display 1 first"));
}

TEST_F(MenuWidgetsTest, ResolutionSubmenuSendsTheChosenSizeOnly) {
  ffi->ffiModel()->peerInfo()->resolutions = {{1920, 1080}, {1280, 720}};
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  ToolbarMenuPanel *panel = open();
  const int res = indexOf(panel, QStringLiteral("Resolution"));
  ASSERT_GE(res, 0);
  panel->press(static_cast<size_t>(res));
  ToolbarMenuPanel *sub = panel->openSubmenu();
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->rows()[static_cast<size_t>(indexOf(sub, QStringLiteral("1920x1080")))].checked);
  sub->press(static_cast<size_t>(indexOf(sub, QStringLiteral("1920x1080"))));  // in effect: nothing
  EXPECT_TRUE(calls("session_change_resolution").empty());
  EXPECT_TRUE(!popup || popup->isHidden());
  panel = open();
  panel->press(static_cast<size_t>(indexOf(panel, QStringLiteral("Resolution"))));
  sub = panel->openSubmenu();
  ASSERT_NE(sub, nullptr);
  sub->press(static_cast<size_t>(indexOf(sub, QStringLiteral("1280x720"))));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_change_resolution").empty(); }));
  EXPECT_EQ(calls("session_change_resolution")[0]["width"], 1280);
  EXPECT_TRUE(!popup || popup->isHidden()) << "a resolution row closes the menu";
}

TEST_F(MenuWidgetsTest, MonitorButtonsSwitchAndFollowTheDisplays) {
  MonitorMenu menu(kMenuPeer, ffi, ToolbarEdgeSide::top, {}, win->widget.get());
  menu.show();
  ASSERT_FALSE(menu.inlineRow());
  ASSERT_NE(menu.selectButton(), nullptr);
  menu.openSelectMenu();
  ASSERT_TRUE(cvtest::waitUntil([&] { return menu.buttons().size() == 2; }));
  MonitorButton *second = menu.buttons()[1];
  EXPECT_FALSE(second->shown());
  EXPECT_TRUE(menu.buttons()[0]->shown());
  QTest::mouseClick(second, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_switch_display").empty(); }));
  EXPECT_EQ(calls("session_switch_display")[0]["value"], json::array({1}));

  // Inline row: a plugged display adds a button at once.
  cvtest::await(PlatformFFI::of(win->ctx).bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y")));
  menu.rebuild();
  ASSERT_TRUE(menu.inlineRow());
  EXPECT_EQ(menu.buttons().size(), 2);
  PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  auto displays = pi.displays;
  displays.append(RemoteDisplay{3200, 0, 1024, 768});
  pi.setDisplays(displays);
  ASSERT_TRUE(cvtest::waitUntil([&] { return menu.buttons().size() == 3; }));
  EXPECT_TRUE(menu.buttons()[0]->toolTip().isEmpty()) << "no tooltips in the inline row";
  cvtest::await(PlatformFFI::of(win->ctx).bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
}

TEST_F(MenuWidgetsTest, SwitchersCycleAndHideAsTheyShould) {
  MainMonitorSwitchButton main(kMenuPeer, ffi, {}, win->widget.get());
  ASSERT_NE(main.button(), nullptr);
  EXPECT_EQ(main.button()->toolTip(), translate(win->ctx, QStringLiteral("Switch display")) + QStringLiteral(" (1/2)"));
  CurrentDisplayState::find(win->ctx, kMenuPeer)->set(-1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return main.button() && main.button()->toolTip().endsWith(QStringLiteral("(*/2)")); }));
  QTest::mouseClick(main.button(), Qt::LeftButton);
  ASSERT_EQ(calls("session_switch_display").size(), 1u);
  EXPECT_EQ(calls("session_switch_display")[0]["value"], json::array({0}));

  // The minimized switcher needs both local options.
  MinimizedMonitorSwitchButton small(kMenuPeer, ffi, {}, win->widget.get());
  EXPECT_EQ(small.button(), nullptr);
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-min-toolbar"), true));
  small.rebuild();
  EXPECT_EQ(small.button(), nullptr) << "only the minimized toolbar's option";
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-main-toolbar"), true));
  small.rebuild();
  EXPECT_NE(small.button(), nullptr);
  // Privacy mode that forbids switching hides it; one display hides both.
  PrivacyModeState::find(win->ctx, kMenuPeer)->set(QStringLiteral("privacy_mode_impl_mag"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return small.button() == nullptr; }));
  ffi->ffiModel()->peerInfo()->setDisplays({RemoteDisplay{0, 0, 1920, 1080}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return main.button() == nullptr; }));
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-min-toolbar"), false));
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-main-toolbar"), false));
}
