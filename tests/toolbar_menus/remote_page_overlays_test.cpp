// What the remote page adds for the toolbar's menus: the Wayland keyboard mode brought to "map"
// once, the consent forgotten with the session, and the floating chat window with its remembered
// position.
#include <QMouseEvent>
#include <QTest>

#include "common/my_theme.h"
#include "desktop/pages/remote_page.h"
#include "drawn_colors.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_kit.h"
#include "models/ffi_model.h"
#include "models/chat_model.h"
#include "models/draggable_positions.h"
#include "models/native_model.h"
#include "models/toolbar_state.h"
#include "models/wayland_keyboard_consent.h"
#include "toolbar_fixture.h"

using namespace toolbartest;

namespace {

const QString kPagePeer = QStringLiteral("page-overlay-peer");

json pagePeerInfo(const char *platform, bool wayland) {
  return {{"name", "peer_info"},
          {"version", "1.3.0"},
          {"username", "u"},
          {"hostname", "h"},
          {"platform", platform},
          {"sas_enabled", "false"},
          {"current_display", "0"},
          {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}}).dump()},
          {"features", json{{"privacy_mode", false}}.dump()},
          {"resolutions", json::array().dump()},
          {"platform_additions", (wayland ? json{{"is_wayland", true}} : json::object()).dump()}};
}

class RemotePageOverlaysTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kPagePeer.toStdString()}, {"quiet", true}})["ok"]);
    w = &window(1);
    w->widget->show();
  }
  void TearDown() override {
    delete page;
    cvtest::drainPendingTasks(300);
    SessionTest::TearDown();
  }
  void openPage() {
    RemotePageParams params;
    params.id = kPagePeer;
    page = new RemotePage(w->ctx, params, nullptr, nullptr, w->widget.get());
    page->resize(1000, 700);
    page->show();
  }
  std::string sid() const { return page->sessionId().toString(QUuid::WithoutBraces).toStdString(); }

  Window *w = nullptr;
  RemotePage *page = nullptr;
};

}  // namespace

TEST_F(RemotePageOverlaysTest, AWaylandPeerGoesToMapModeAndOthersAreLeftAlone) {
  openPage();
  core().postSessionEvent(sid(), pagePeerInfo("Linux", false));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ffi()->ffiModel()->peerInfo()->isSet(); }));
  cvtest::drainPendingTasks(100);
  EXPECT_FALSE(page->waylandModeNormalized());

  // The connection comes back (the peer information is new) from a Wayland desktop: "map".
  core().script("session_get_keyboard_mode", {{"value", "legacy"}, {"once", true}});
  page->ffi()->ffiModel()->clear();
  core().postSessionEvent(sid(), pagePeerInfo("Linux", true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->waylandModeNormalized(); }));
  bool mapSet = false;
  for (const auto &c : callsFor("session_set_keyboard_mode", page->sessionId())) mapSet = mapSet || c["value"] == "map";
  EXPECT_TRUE(mapSet);
  const auto mode = cvtest::await(PlatformFFI::of(w->ctx).bind().sessionGetKeyboardMode(page->sessionId()));
  EXPECT_EQ(mode.value_or(QString()), QStringLiteral("map"));
}

TEST_F(RemotePageOverlaysTest, ClosingThePageForgetsTheConnectionsConsent) {
  openPage();
  const QString id = page->sessionId().toString(QUuid::WithoutBraces);
  setWaylandKeyboardPromptSuppressedForConnection(w->ctx, id);
  delete page;
  page = nullptr;
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(w->ctx, id));
}

TEST_F(RemotePageOverlaysTest, TheChatWindowStartsWhereAskedThenWhereItWasDragged) {
  DraggablePositions::of(w->ctx).load();
  DraggablePositions::of(w->ctx).chat.update({DraggableKeyPosition::kUnset, DraggableKeyPosition::kUnset});
  DraggablePositions::of(w->ctx).chat.setStoreDelayMs(100);
  openPage();
  ChatModel *chat = page->ffi()->chatModel();
  chat->toggleChatOverlay(QPointF(30, 52));
  ASSERT_TRUE(page->chatWindow());
  EXPECT_EQ(page->chatWindow()->pos(), QPoint(30, 52));
  // A drag on its bar moves it and stores the place once.
  core().clearCalls();
  QWidget *bar = page->chatWindow()->findChild<QWidget *>(QStringLiteral("cvChatDragBar"));
  ASSERT_TRUE(bar);
  // The pointer's screen positions do not move with the window it drags.
  const QPointF origin = bar->mapToGlobal(QPointF(0, 0));
  const auto send = [bar, origin](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, origin + at, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &e);
  };
  send(QEvent::MouseButtonPress, {40, 10}, Qt::LeftButton, Qt::LeftButton);
  for (int i = 1; i <= 5; ++i) send(QEvent::MouseMove, {40.0 + 10 * i, 10.0 + 4 * i}, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {90, 30}, Qt::LeftButton, Qt::NoButton);
  // Releasing ends the drag: later moves do nothing.
  send(QEvent::MouseMove, {300, 300}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(page->chatWindow()->pos(), QPoint(80, 72));
  EXPECT_EQ(chat->chatWindowPosition, QPointF(80, 72));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); }));
  cvtest::drainPendingTasks(200);
  const auto writes = core().callsOf("set_local_ui_option");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["v"], "80.0,72.0");
  // Toggling closes it; the next opening ignores the start position and uses the dragged one.
  chat->toggleChatOverlay(QPointF(30, 52));
  cvtest::drainPendingTasks(50);
  EXPECT_FALSE(page->chatWindow());
  chat->toggleChatOverlay(QPointF(30, 52));
  ASSERT_TRUE(page->chatWindow());
  EXPECT_EQ(page->chatWindow()->pos(), QPoint(80, 72));
}

TEST_F(RemotePageOverlaysTest, TheToolbarsControlAndKeyboardMenusActAndFollowTheKeyboardGrant) {
  openPage();
  core().postSessionEvent(sid(), pagePeerInfo("Windows", false));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ffi()->ffiModel()->peerInfo()->isSet() && page->toolbar(); }));
  RemoteToolbar *toolbar = page->toolbar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return toolbar->findChild<IconSubmenuButton *>(QStringLiteral("cvToolbar_control")); }));
  auto *control = toolbar->findChild<IconSubmenuButton *>(QStringLiteral("cvToolbar_control"));
  control->openMenu();
  ASSERT_TRUE(control->menu());
  QAction *lock = control->menu()->findChild<QAction *>(QStringLiteral("cvControl_Insert Lock"));
  ASSERT_TRUE(lock);
  lock->trigger();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_lock_screen", page->sessionId()).empty(); }));
  control->menu()->close();

  // The keyboard menu's button goes while the peer denies the keyboard, and comes back.
  auto *holder = toolbar->findChild<QWidget *>(QStringLiteral("cvToolbar_keyboardHolder"));
  ASSERT_TRUE(holder);
  EXPECT_TRUE(holder->isVisible());
  core().postSessionEvent(sid(), {{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return !holder->isVisible(); }));
  control->openMenu();
  EXPECT_FALSE(control->menu()->findChild<QAction *>(QStringLiteral("cvControl_Insert Lock")));
  control->menu()->close();
  core().postSessionEvent(sid(), {{"name", "permission"}, {"keyboard", "true"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return holder->isVisible(); }));
  // Its modes fill in when the core answers; a view-only session shows them disabled.
  auto *keyboard = toolbar->findChild<IconSubmenuButton *>(QStringLiteral("cvToolbar_keyboard"));
  ASSERT_TRUE(keyboard);
  keyboard->openMenu();
  ASSERT_TRUE(cvtest::waitUntil([&] { return keyboard->menu()->findChild<QAction *>(QStringLiteral("cvKeyboard_map")); }));
  EXPECT_TRUE(keyboard->menu()->findChild<QAction *>(QStringLiteral("cvKeyboard_TrackpadSpeed"))->isEnabled());
  keyboard->menu()->close();
}

// The chat window opens from the toolbar's Chat menu just below the button's top, so it overlaps
// the toolbar: it must lie above it, now and after the toolbar is rebuilt, or the toolbar hides
// its title bar and the only place it can be dragged by.
TEST_F(RemotePageOverlaysTest, TheChatWindowOpensAboveTheToolbar) {
  MyTheme::of(w->ctx).apply(ThemeMode::dark);
  DraggablePositions::of(w->ctx).load();
  DraggablePositions::of(w->ctx).chat.update({DraggableKeyPosition::kUnset, DraggableKeyPosition::kUnset});
  openPage();
  core().postSessionEvent(sid(), pagePeerInfo("Windows", false));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ffi()->ffiModel()->peerInfo()->isSet() && page->toolbar(); }));
  RemoteToolbar *toolbar = page->toolbar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return toolbar->isVisible(); }, 30000));
  IconSubmenuButton *chat = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (auto *b : toolbar->findChildren<IconSubmenuButton *>())
      if (b->svg() == QLatin1String("assets/chat.svg")) chat = b;
    return chat && chat->isVisible();
  }));
  chat->openMenu();
  QAction *text = chat->menu()->findChild<QAction *>(QStringLiteral("cvToolbarTextChat"));
  ASSERT_TRUE(text);
  QTest::mouseClick(chat->menu(), Qt::LeftButton, {}, chat->menu()->actionGeometry(text).center());
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->chatWindow() && page->chatWindow()->isVisible(); }));
  QWidget *bar = page->chatWindow()->findChild<QWidget *>(QStringLiteral("cvChatDragBar"));
  ASSERT_TRUE(bar);
  QWidget *layer = page->chatWindow()->parentWidget();
  const auto barOnTop = [&] {
    // The part of the bar that overlaps the toolbar is where the toolbar would cover it.
    const QRect barRect(bar->mapTo(layer, QPoint(0, 0)), bar->size());
    const QRect overlap = barRect & toolbar->geometry();
    if (overlap.isEmpty()) return true;
    QWidget *atPoint = layer->childAt(overlap.center());
    return atPoint && (atPoint == page->chatWindow() || page->chatWindow()->isAncestorOf(atPoint));
  };
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(barOnTop());
  // The toolbar collapses and expands again: it is rebuilt and raised, the chat stays on top.
  toolbar->state().switchCollapse(page->sessionId());
  cvtest::drainPendingTasks(50);
  toolbar->state().switchCollapse(page->sessionId());
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(barOnTop());
  // Its panel takes the dark theme like the window (it kept the light theme's grey).
  const QImage panel = page->chatWindow()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_LT(cvtest::greyOf(cvtest::dominantColor(panel, panel.rect())), 80);
  // It opens below the toolbar (its title bar lay under the toolbar's buttons).
  EXPECT_GE(page->chatWindow()->geometry().top(), toolbar->geometry().bottom());
  // The theme changed while it is open: it follows, and its title bar is filled (what lay under
  // the chat window showed through it).
  MyTheme::of(w->ctx).apply(ThemeMode::light);
  cvtest::drainPendingTasks(50);
  const QRect barRect(bar->mapTo(layer, QPoint(0, 0)), bar->size());
  const QImage drawn = layer->grab(barRect).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(cvtest::greyOf(cvtest::dominantColor(drawn, drawn.rect())), 180) << "the light theme's bar";
  // The line under the title bar is opaque, in the theme's border colour: nothing of the picture
  // beneath shows through it.
  QWidget *rule = page->chatWindow()->findChild<QWidget *>(QStringLiteral("cvChatTitleRule"));
  ASSERT_TRUE(rule);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    MyTheme::of(w->ctx).apply(mode);
    cvtest::drainPendingTasks(50);
    const QRect ruleRect(rule->mapTo(layer, QPoint(0, 0)), rule->size());
    ASSERT_GT(ruleRect.width(), 200);
    const QImage line = layer->grab(ruleRect).toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb want = MyTheme::color(rule).border.rgb();
    for (int y = 0; y < line.height(); ++y)
      for (int x = 0; x < line.width(); ++x)
        ASSERT_EQ(line.pixel(x, y), want) << "theme " << int(mode) << " at " << x << "," << y;
  }
}
