// The Display and Monitor menus as the user sees them: rows present by view style and peer, what a
// press sends, which presses keep the menu open, and the monitor buttons and switchers.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "../session/session_fixture.h"
#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "desktop/widgets/display_menu.h"
#include "desktop/widgets/edge_thickness_control.h"
#include "desktop/widgets/monitor_menu.h"
#include "desktop/widgets/rect_value_thumb_shape.h"
#include "desktop/widgets/toolbar_kit.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "drawn_colors.h"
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
    delete button;
    ffi.reset();
    cvtest::drainPendingTasks();
    QuietPeerTest::TearDown();
  }
  void setStyle(const char *style) {
    cvtest::await(PlatformFFI::of(win->ctx).bind().sessionSetViewStyle(ffi->sessionId, QString::fromLatin1(style)));
  }
  // Opens the Display menu and waits until it shows rows built now that hold `label`.
  QMenu *open(const char *label = "Scale original") {
    delete button;
    state = std::make_shared<DisplayMenuState>(kMenuPeer, ffi, [this](bool on) { fullscreenCalls.push_back(on); });
    button = makeDisplayMenuButton(QStringLiteral("Display Settings"), state);
    button->setParent(win->widget.get());
    button->show();
    cvtest::drainPendingTasks(50);  // the rows built ahead
    button->openMenu();
    EXPECT_TRUE(cvtest::waitUntil([&] { return button->menu() && action(label); })) << label;
    return button ? button->menu() : nullptr;
  }
  // The row labelled `label` of the open menu (or of `menu`).
  QAction *action(const char *label, QMenu *menu = nullptr) const {
    QMenu *m = menu ? menu : (button ? button->menu() : nullptr);
    return m ? static_cast<ToolbarMenu *>(m)->actionByText(QString::fromLatin1(label)) : nullptr;
  }
  // A click on a row as the pointer does it; the menu closes unless the row keeps it open.
  static void click(QMenu *menu, QAction *a) {
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
  }
  std::vector<json> calls(const std::string &op) { return callsFor(op, ffi->sessionId); }

  Window *win = nullptr;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<DisplayMenuState> state;
  QPointer<IconSubmenuButton> button;
  std::vector<bool> fullscreenCalls;
};

}  // namespace

TEST_F(MenuWidgetsTest, ScrollSectionFollowsTheViewStyleAndScrollEdgeKeepsTheMenuOpen) {
  setStyle("adaptive");
  QMenu *menu = open("Scale adaptive");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(action("ScrollAuto"), nullptr);
  EXPECT_NE(action("Image Quality"), nullptr);
  EXPECT_NE(action("Codec"), nullptr);

  // Original with a picture larger than the view: the three scroll styles, enabled.
  setStyle("original");
  ffi->canvasModel()->imageOverflow().set(true);
  menu = open("ScrollEdge");
  QAction *edge = action("ScrollEdge");
  ASSERT_NE(edge, nullptr);
  EXPECT_TRUE(edge->isEnabled());
  // Nothing stored yet: the canvas scrolls automatically, and that row is the checked one.
  EXPECT_TRUE(action("ScrollAuto")->isChecked());
  EXPECT_FALSE(edge->isChecked());
  EXPECT_TRUE(menu->findChildren<EdgeThicknessControl *>().isEmpty());
  click(menu, edge);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !menu->findChildren<EdgeThicknessControl *>().isEmpty(); }));
  EXPECT_TRUE(button->menuOpen()) << "ScrollEdge keeps the menu open";
  ASSERT_EQ(calls("session_set_scroll_style").size(), 1u);
  EXPECT_EQ(calls("session_set_scroll_style")[0]["value"], "scrolledge");
  EXPECT_TRUE(cvtest::waitUntil([&] { return ffi->canvasModel()->scrollStyle() == ScrollStyle::scrolledge; }));

  // The slider sends whole pixels from 20 to 150, each step.
  const auto sliders = menu->findChildren<EdgeThicknessControl *>();
  RectValueSlider *slider = sliders.back()->slider();
  EXPECT_EQ(slider->value(), 100);
  slider->setValue(37);
  slider->setValue(500);
  ASSERT_TRUE(cvtest::waitUntil([&] { return calls("session_set_edge_scroll_edge_thickness").size() == 2; }));
  EXPECT_EQ(calls("session_set_edge_scroll_edge_thickness")[0]["value"], 37);
  EXPECT_EQ(calls("session_set_edge_scroll_edge_thickness")[1]["value"], 150);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->canvasModel()->edgeScrollEdgeThickness == 150; }));

  // The picture fits: the scroll rows are disabled; a view style that closes the menu closes it.
  ffi->canvasModel()->imageOverflow().set(false);
  menu = open("ScrollAuto");
  EXPECT_FALSE(action("ScrollAuto")->isEnabled());
  click(menu, action("Scale adaptive"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !button->menuOpen(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_set_view_style").empty(); }));
  EXPECT_EQ(calls("session_set_view_style").back()["value"], "adaptive");
}

TEST_F(MenuWidgetsTest, ScaleCustomStaysOpenAndShowsTheCustomScaleSlot) {
  setStyle("original");
  int built = 0;
  QMenu *menu = open("Scale custom");
  state->customScaleRow = [&](const std::shared_ptr<FFI> &, std::function<void()>, QWidget *parent) {
    ++built;
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("customScaleRow"));
    return w;
  };
  click(menu, action("Scale custom"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return menu->findChild<QWidget *>(QStringLiteral("customScaleRow")) != nullptr; }));
  EXPECT_TRUE(button->menuOpen());
  EXPECT_GE(built, 1);
}

TEST_F(MenuWidgetsTest, PrivacyRowTogglesAndAsksForDisplayOne) {
  ffi->ffiModel()->peerInfo()->features.privacyMode = false;
  open("Show quality monitor");
  EXPECT_EQ(action("Privacy mode"), nullptr);

  ffi->ffiModel()->peerInfo()->features.privacyMode = true;
  open("Privacy mode");
  action("Privacy mode")->trigger();
  ASSERT_EQ(calls("session_toggle_option").size(), 1u);
  EXPECT_EQ(calls("session_toggle_option")[0]["value"], "privacy-mode");
  // The peer reports it on; the row shows it checked.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !PrivacyModeState::find(win->ctx, kMenuPeer)->value().isEmpty(); }));
  open("Privacy mode");
  EXPECT_TRUE(action("Privacy mode")->isChecked());
  PrivacyModeState::find(win->ctx, kMenuPeer)->set(QString());

  // Display 2 shown on a Linux peer: nothing is sent, the box says why.
  ffi->ffiModel()->peerInfo()->currentDisplay = 1;
  open("Privacy mode");
  action("Privacy mode")->trigger();
  EXPECT_EQ(calls("session_toggle_option").size(), 1u);
  ASSERT_EQ(prompts->of(cvtest::RecordingPrompts::Kind::messageBox).size(), 1);
  EXPECT_EQ(prompts->of(cvtest::RecordingPrompts::Kind::messageBox)[0].box.text, QStringLiteral("Please switch to Display 1 first"));
}

namespace {
// What a menu row shows of its text: a lone "&" marks a shortcut and is not drawn, "&&" is one "&".
QString shownMenuText(const QString &text) {
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    else if (text[i] == QLatin1Char('&')) continue;
    out += text[i];
  }
  return out;
}
}  // namespace

// Privacy-mode labels come from the peer; an "&" in them was taken for a shortcut mark and lost.
TEST_F(MenuWidgetsTest, PeerPrivacyLabelsKeepTheirAmpersands) {
  PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  pi.features.privacyMode = true;
  pi.platformAdditions = json{{"supported_privacy_mode_impl",
                               json::array({json::array({"privacy_mode_impl_mag", "Screen & Input"}),
                                            json::array({"privacy_mode_impl_virtual_display", "A&B display"})})}};
  open("Privacy mode");
  QMenu *sub = action("Privacy mode")->menu();
  ASSERT_NE(sub, nullptr);
  QStringList shown;
  for (QAction *a : sub->actions()) shown << shownMenuText(a->text());
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Screen & Input"), QStringLiteral("A&B display")}));
}

TEST_F(MenuWidgetsTest, ResolutionSubmenuSendsTheChosenSizeOnly) {
  ffi->ffiModel()->peerInfo()->resolutions = {{1920, 1080}, {1280, 720}};
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  open("Resolution");
  QMenu *sub = action("Resolution")->menu();
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(action("1920x1080", sub)->isChecked());
  action("1920x1080", sub)->trigger();  // in effect: nothing
  EXPECT_TRUE(calls("session_change_resolution").empty());
  action("1280x720", sub)->trigger();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_change_resolution").empty(); }));
  EXPECT_EQ(calls("session_change_resolution")[0]["width"], 1280);
}

// The custom resolution's fields showed "1920" as "l920": four digits show whole, in both themes.
TEST_F(MenuWidgetsTest, CustomResolutionFieldsShowFourDigitsWhole) {
  RemoteDisplay virtualDisplay{0, 0, 1920, 1080};
  virtualDisplay.originalWidth = 0;
  virtualDisplay.originalHeight = 0;
  ffi->ffiModel()->peerInfo()->setDisplays({virtualDisplay});
  ffi->ffiModel()->peerInfo()->resolutions = {};
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(win->ctx).apply(mode);
    open("Resolution");
    cvtest::drainPendingTasks(100);
    ASSERT_NE(action("Resolution"), nullptr);
    QMenu *sub = action("Resolution")->menu();
    ASSERT_NE(sub, nullptr);
    sub->popup(button->menu()->mapToGlobal(button->menu()->actionGeometry(action("Resolution")).topRight()));
    ASSERT_TRUE(cvtest::waitUntil([&] { return sub->isVisible(); }));
    const auto fields = sub->findChildren<QLineEdit *>();
    ASSERT_EQ(fields.size(), 2);
    for (QLineEdit *field : fields) {
      const QString digits = QStringLiteral("1920");
      EXPECT_GE(cvtest::shownTextWidth(field, digits), QFontMetrics(field->font()).horizontalAdvance(digits) - 1)
          << "not scrolled";
    }
    sub->close();
    button->menu()->close();
  }
  MyTheme::of(win->ctx).apply(ThemeMode::light);
}

// The two fields work as a small form: Tab goes from width to height (and Shift+Tab back), Enter
// applies the size typed. The menu had taken Tab for its highlight and Enter for the row under it,
// which applied another resolution than the one typed.
TEST_F(MenuWidgetsTest, CustomResolutionFieldsTabBetweenThemAndEnterAppliesTheTypedSize) {
  RemoteDisplay virtualDisplay{0, 0, 1920, 1080};
  virtualDisplay.originalWidth = 0;
  virtualDisplay.originalHeight = 0;
  ffi->ffiModel()->peerInfo()->setDisplays({virtualDisplay});
  ffi->ffiModel()->peerInfo()->resolutions = {{1920, 1080}, {1280, 720}};
  ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
  open("Resolution");
  cvtest::drainPendingTasks(100);
  QMenu *sub = action("Resolution")->menu();
  ASSERT_NE(sub, nullptr);
  sub->popup(button->menu()->mapToGlobal(button->menu()->actionGeometry(action("Resolution")).topRight()));
  ASSERT_TRUE(cvtest::waitUntil([&] { return sub->isVisible(); }));
  auto fields = sub->findChildren<QLineEdit *>();
  ASSERT_EQ(fields.size(), 2);
  std::sort(fields.begin(), fields.end(), [](QLineEdit *a, QLineEdit *b) { return a->x() < b->x(); });
  QLineEdit *width = fields[0], *height = fields[1];
  width->setFocus();
  width->selectAll();
  QTest::keyClicks(width, QStringLiteral("1366"));
  QTest::keyClick(width, Qt::Key_Tab);
  ASSERT_TRUE(height->hasFocus());
  QTest::keyClick(height, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(width->hasFocus());
  QTest::keyClick(width, Qt::Key_Tab);
  height->selectAll();
  QTest::keyClicks(height, QStringLiteral("800"));
  EXPECT_EQ(height->text(), QStringLiteral("800"));
  QTest::keyClick(height, Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_change_resolution").empty(); }));
  const auto sent = calls("session_change_resolution");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["width"], 1366);
  EXPECT_EQ(sent[0]["height"], 800);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !sub->isVisible(); }));
  if (button->menu()) button->menu()->close();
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

// The keyboard reaches every display's button in the menu: Left and Right go along the row (the
// menu's own keys only went to its first button) and Return picks the display.
TEST_F(MenuWidgetsTest, MonitorButtonsAreReachedWithTheArrowKeys) {
  MonitorMenu menu(kMenuPeer, ffi, ToolbarEdgeSide::top, {}, win->widget.get());
  menu.show();
  MyTheme::of(win->ctx).apply(ThemeMode::light);
  menu.openSelectMenu();
  ASSERT_TRUE(cvtest::waitUntil([&] { return menu.buttons().size() == 2 && menu.buttons()[0]->isVisible(); }));
  QMenu *popup = qobject_cast<QMenu *>(menu.buttons()[0]->window());
  ASSERT_NE(popup, nullptr);
  // Opened with the pointer, nothing chosen: the first Right already goes to the first display.
  ASSERT_EQ(popup->activeAction(), nullptr);
  QTest::keyClick(popup, Qt::Key_Right);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == menu.buttons()[0]; }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), menu.buttons()[1]);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), menu.buttons()[0]);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_switch_display").empty(); }));
  EXPECT_EQ(calls("session_switch_display")[0]["value"], json::array({1}));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !popup->isVisible(); }));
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

// The main switcher is as large as the toolbar's other buttons; the collapsed handle's switcher
// fits the 20-pixel handle and its label reads on the handle's light background (it was white on
// white, and clipped).
TEST_F(MenuWidgetsTest, SwitchersMatchTheirNeighboursAndTheirLabelsRead) {
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-min-toolbar"), true));
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-main-toolbar"), true));
  MainMonitorSwitchButton main(kMenuPeer, ffi, {ToolbarTheme::accent, ToolbarTheme::inactiveColor, ToolbarTheme::hoverInactiveColor},
                               win->widget.get());
  IconMenuButton neighbour(QStringLiteral("assets/actions.svg"), QString(), ToolbarTheme::accent, ToolbarTheme::accent, [] {});
  ASSERT_NE(main.button(), nullptr);
  EXPECT_EQ(main.button()->sizeHint(), neighbour.sizeHint());

  MinimizedMonitorSwitchButton small(kMenuPeer, ffi, {ToolbarTheme::accent, ToolbarTheme::inactiveColor, ToolbarTheme::hoverInactiveColor},
                                     win->widget.get());
  ASSERT_NE(small.button(), nullptr);
  EXPECT_LE(small.button()->sizeHint().height(), 20);
  EXPECT_LE(small.button()->sizeHint().width(), 20);
  // Drawn on the light handle's white: the label's pixels stand out from the screen behind them.
  QWidget handle;
  QPalette white = handle.palette();
  white.setColor(QPalette::Window, Qt::white);
  handle.setPalette(white);
  handle.setAutoFillBackground(true);
  handle.resize(20, 20);
  small.button()->setParent(&handle);
  small.button()->setGeometry(0, 0, 20, 20);
  handle.show();
  const QImage img = cvtest::drawn(&handle);
  EXPECT_GT(cvtest::textContrast(img, QRect(6, 4, 8, 8)), 100);
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-min-toolbar"), false));
  cvtest::await(mainSetLocalBoolOption(win->ctx, QStringLiteral("allow-monitor-switch-main-toolbar"), false));
}

// Every icon the toolbar asks for is drawn; a letter stood in for the Keyboard Settings button
// ("K") and for the settings mark of "Local keyboard type" ("S").
TEST(ToolbarIcons, EveryButtonAndMarkHasAPicture) {
  for (const char *svg : {"assets/keyboard_mouse.svg", "assets/settings.svg", "assets/actions.svg", "assets/display.svg",
                          "assets/chat.svg", "assets/pinned.svg", "assets/unpinned.svg", "assets/close.svg",
                          "assets/rec.svg", "assets/call_wait.svg", "assets/voice_call.svg", "assets/actions_mobile.svg"})
    EXPECT_TRUE(hasToolbarPicture(QString::fromLatin1(svg))) << svg;
}
