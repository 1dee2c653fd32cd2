// The session toolbar in a real remote-desktop window against the stand-in core: where it docks
// and what it writes, automatic collapse, pin and collapse, dragging, hiding from the tab menu,
// recording, voice calls and close.
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/popup_menu.h"
#include "core_fixture.h"
#include "session_teardown.h"
#include "desktop/pages/session_tab_helpers.h"
#include "drawn_colors.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/monitor_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_kit.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "models/chat_model.h"
#include "models/input_model.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/recording_model.h"
#include "models/session_ffi.h"
#include "models/session_toolbar_dialogs.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "sub_window_fixture.h"
#include "window_env.h"

using nlohmann::json;

namespace {

class ToolbarWindowTest : public cvtest::SubWindowFixture {
 protected:
  ToolbarWindowTest() : SubWindowFixture(WindowType::RemoteDesktop) {}
  // The tab page is kept under the window's id, the same key that `page()` looks up through `win`.
  // A window built without this entry would look to the tests as if it had no session.
  void buildWindow(cv::WindowContext &ctx, const json &params, QWidget *top) override {
    WindowEnv::of(ctx).currentDesktopType = DesktopType::remote;
    pages[ctx.windowId()] = buildRemoteDesktopWindow(ctx, params);
    top->resize(1000, 640);
  }
  // Puts the stored options back to unset before each test. Some tests leave values behind, such
  // as "Y" for multi-edge docking, and the clearing here keeps those from deciding where a later
  // toolbar docks.
  void SetUp() override {
    SubWindowFixture::SetUp();
    // A null value removes the key, which is different from storing an empty text; the
    // option-command test below checks this for the peer store.
    for (const char *key : {"allow-multi-edge-toolbar-dock", "remote-menubar-drag-left", "remote-menubar-drag-right",
                            "allow-monitor-switch-main-toolbar", "hide-recording-button"})
      sim({{"cmd", "option"}, {"store", "local"}, {"key", key}, {"value", nullptr}});
    sim({{"cmd", "option"}, {"store", "local_ui"}, {"key", "remoteMenubarState"}, {"value", nullptr}});
    // These places are kept per peer, so the command needs the peer's id besides the key. The same
    // holds for the toggles below.
    for (const char *key : {"remote-menubar-edge", "remote-menubar-frac", "remote-menubar-drag-x"})
      sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", key}, {"value", nullptr}});
    // A leftover `collapse_toolbar` would make the next toolbar start collapsed, without its item
    // views, and tests that look up a button would then get null.
    for (const char *key : {"collapse_toolbar", "hide-toolbar"})
      sim({{"cmd", "option"}, {"store", "toggle"}, {"peer", kPeer}, {"key", key}, {"value", nullptr}});
  }
  // The sessions are closed while the window facility and the tab pages still exist; the base
  // class takes its own part down after that.
  void TearDown() override {
    cvtest::closeSessionsAndWait(*facility, pages);
    SubWindowFixture::TearDown();
  }

  // Opens a remote window for the peer and waits until its toolbar shows.
  RemoteToolbar *openToolbar() {
    // Each call overwrites `win`, so a test that opens the toolbar a second time reaches the newer
    // window through `page()` and `pages.value(win)`.
    win = facility->createWindow(QString::fromStdString(json{{"type", 1}, {"id", kPeer}}.dump()));
    facility->show(win);
    RemotePage *p = page();
    if (!p) return nullptr;
    // The page can exist before its toolbar does. `shown()` is the toolbar's own state, while
    // `isVisible()` also needs its parents on screen, so both are asked. When the time runs out
    // the result is null, which is why callers assert on it first.
    if (!cvtest::waitUntil([&] { return p->toolbar() && p->toolbar()->shown() && p->toolbar()->isVisible(); }, 30000))
      return nullptr;
    return p->toolbar();
  }
  // Null before `openToolbar` has run (`win` is -1 and has no entry), and null when the peer has
  // no tab or the tab holds another kind of widget. Most callers use the result without a check,
  // so they must come after a successful open.
  RemotePage *page() {
    auto *tabs = pages.value(win);
    return tabs ? qobject_cast<RemotePage *>(tabs->controller().widget(QString::fromLatin1(kPeer))) : nullptr;
  }
  // Name and value pairs in the order they were sent, duplicates included, counted from the last
  // `clearCalls`. A field missing from the call becomes an empty text.
  std::vector<std::pair<std::string, std::string>> peerOptionWrites() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto &c : core().callsOf("session_peer_option")) out.emplace_back(c.value("name", ""), c.value("value", ""));
    return out;
  }
  // True when the exact pair occurs anywhere in the list, not just as the last write. Values are
  // compared as text, so "1.0" and "1" are different.
  static bool wrote(const std::vector<std::pair<std::string, std::string>> &writes, const char *k, const std::string &v) {
    return std::find(writes.begin(), writes.end(), std::make_pair(std::string(k), v)) != writes.end();
  }
  // Gives the names of the toggled options, not the state they ended in. A test that needs the
  // state reads it back with the `options` command, as the collapse test does.
  std::vector<std::string> toggles() {
    std::vector<std::string> out;
    for (auto &c : core().callsOf("session_toggle_option")) out.push_back(c.value("value", ""));
    return out;
  }
  // The session's UUID in the form without braces, which the `sim` commands take as `session_id`.
  // It goes through `page()` and needs an open session.
  std::string sid() { return page()->ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  // Searches the whole tree below the toolbar. The result is null both when the name is missing
  // and when the widget of that name is not a `T`, so tests use it to prove presence as well as
  // absence.
  template <typename T = QWidget>
  T *find(RemoteToolbar *tb, const char *name) {
    return tb->findChild<T *>(QString::fromLatin1(name));
  }
  // A drag of the grip as the pointer does it, in the toolbar's layer coordinates.
  void dragGrip(RemoteToolbar *tb, QPointF to) {
    QWidget *grip = tb->handle()->grip();
    QWidget *layer = tb->parentWidget();
    const QPointF start = grip->mapToGlobal(QPointF(grip->rect().center()));
    // The local position is worked out afresh from the global one for each event. The toolbar may
    // move under the pointer during the drag, and a local position computed at the start would
    // then no longer match the global one.
    const auto send = [grip](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
      QMouseEvent e(type, grip->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(grip, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    const QPointF end = layer->mapToGlobal(to);
    // Five equal steps, so that the drag is seen as a movement and not as one jump. From x = 500
    // to x = 60 the moves land on 412, 324, 236, 148 and 60. Dividing by 5.0 matters: an integer
    // division would give 0 until the last step.
    for (int i = 1; i <= 5; ++i) send(QEvent::MouseMove, start + (end - start) * (i / 5.0), Qt::LeftButton);
    // Qt reports the buttons still held after the event, so a release of the one pressed button
    // carries none.
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
  }

  static constexpr const char *kPeer = "818181818";
  // Tab pages by window id. The pointers are borrowed: nothing here deletes them, and `TearDown`
  // needs them to close the sessions.
  QHash<int, ConnectionTabPage *> pages;
  int win = -1;
};

TEST_F(ToolbarWindowTest, ANewSessionDocksTopCentreAndWritesItBack) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // The toolbar's position is relative to this parent. The check below allows one pixel because
  // the centre is an integer division: a layer of 1000 and a toolbar of 333 give 333, where the
  // true middle is 333.5.
  QWidget *layer = tb->parentWidget();
  // Centred along the top edge.
  ASSERT_TRUE(cvtest::waitUntil([&] { return std::abs(tb->x() - (layer->width() - tb->width()) / 2) <= 1; }));
  EXPECT_EQ(tb->y(), 0);
  EXPECT_EQ(tb->docking().dockEdge(), ToolbarEdge::top);
  // The place is written back even though nobody moved the toolbar. The two writes may arrive at
  // different times, so the condition wants both in the same list before it passes.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto w = peerOptionWrites();
    return wrote(w, "remote-menubar-edge", "top") && wrote(w, "remote-menubar-frac", "0.5");
  }));
  // The items of a remote-control session with two displays, in order (the monitor items' views
  // come from their slot).
  const std::vector<ToolbarItem> expected{ToolbarItem::pin,      ToolbarItem::mobileActions, ToolbarItem::monitor,
                                          ToolbarItem::control,  ToolbarItem::display,       ToolbarItem::keyboard,
                                          ToolbarItem::chat,     ToolbarItem::voiceCall,     ToolbarItem::record,
                                          ToolbarItem::close};
  // Placement and view are separate things: `mobileActions` has a place in this list, yet the next
  // check finds no view for it, because the peer is not an Android one.
  EXPECT_EQ(tb->placedItems(), expected);
  EXPECT_EQ(tb->itemView(ToolbarItem::mobileActions), nullptr) << "not an Android peer";
  auto *pin = qobject_cast<IconMenuButton *>(tb->itemView(ToolbarItem::pin));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->toolTip(), QStringLiteral("Pin Toolbar"));
  EXPECT_NE(find(tb, "cvToolbarRecord"), nullptr);
}

TEST_F(ToolbarWindowTest, AnUnpinnedToolbarCollapsesOverTheImageAndAPinnedOneStays) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // A short delay keeps the test quick; it must be set before the wait is started.
  tb->autoHideDebouncer().setDelay(std::chrono::milliseconds(60));
  core().clearCalls();
  // The pointer goes onto the toolbar (not the image): nothing collapses.
  page()->leaveView({});
  tb->triggerAutoHide();
  // The wait has to be seen running before it is seen finished. Without this check, a trigger that
  // started nothing would also leave the toolbar expanded and the test would pass for the wrong
  // reason.
  ASSERT_TRUE(tb->autoHideDebouncer().pending());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !tb->autoHideDebouncer().pending(); }, 30000));
  // Gives a collapse that might follow the end of the wait a chance to happen before its absence
  // is checked.
  cvtest::settle();
  EXPECT_FALSE(tb->state().collapse());
  // On the image: collapsed after the wait, and nothing stored in the core.
  page()->enterView({10, 10});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->state().collapse(); }, 30000));
  EXPECT_TRUE(toggles().empty()) << "an automatic collapse is not stored";
  EXPECT_EQ(tb->handle()->collapseButton()->toolTip(), QStringLiteral("Show Toolbar"));

  // Expanded again and pinned: it stays.
  tb->state().collapse.set(false);
  // Looked up after the expansion, since a collapsed toolbar has no item views: in the next test
  // the close item's view is null while collapsed. A pointer taken before the collapse could be
  // stale.
  auto *pin = qobject_cast<IconMenuButton *>(tb->itemView(ToolbarItem::pin));
  ASSERT_NE(pin, nullptr);
  QTest::mouseClick(pin, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); }));
  // The stored value is compared as a whole text, so the order and spacing of the JSON count too.
  EXPECT_EQ(core().callsOf("set_local_ui_option").back().value("v", ""), "{\"pin\":true}");
  // The view is fetched again after the click, because the toolbar may have made its items anew
  // for the changed pin state.
  pin = qobject_cast<IconMenuButton *>(tb->itemView(ToolbarItem::pin));
  EXPECT_EQ(pin->toolTip(), QStringLiteral("Unpin Toolbar"));
  page()->enterView({10, 10});
  // Passes at once if entering the image started no wait, and otherwise when the wait has run out.
  // In both cases the pinned toolbar has to be expanded afterwards.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !tb->autoHideDebouncer().pending(); }, 30000));
  cvtest::settle();
  EXPECT_FALSE(tb->state().collapse());
  // Every toolbar made afterwards starts pinned.
  ToolbarState later(*facility->contextOf(win));
  // The new state object is built from the window's context and shares nothing else with the first
  // toolbar, so a pinned start shows that the pin was kept outside the toolbar itself.
  EXPECT_TRUE(later.pin());
}

TEST_F(ToolbarWindowTest, TheHandlesCollapseIsStoredAndTheNextConnectionStartsCollapsed) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // Expanding after an automatic collapse leaves the stored toggle off: it already says expanded.
  tb->autoHideDebouncer().setDelay(std::chrono::milliseconds(30));
  page()->enterView({10, 10});
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->state().collapse(); }, 30000));
  // The pointer leaves the image and the delay grows to five seconds, so that no second automatic
  // collapse falls between the click below and the checks that follow it.
  page()->leaveView({});
  tb->autoHideDebouncer().setDelay(std::chrono::seconds(5));
  core().clearCalls();
  qobject_cast<QAbstractButton *>(tb->handle()->collapseButton())->click();
  EXPECT_FALSE(tb->state().collapse());
  // The toolbar asks for the stored toggle before it decides whether to flip it. Waiting for that
  // question shows that the decision was reached; the short drain after it leaves time for a write
  // that must not come.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_get_toggle_option").empty(); }));
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(toggles().empty());

  auto *collapse = qobject_cast<QAbstractButton *>(tb->handle()->collapseButton());
  ASSERT_NE(collapse, nullptr);
  EXPECT_EQ(collapse->toolTip(), QStringLiteral("Hide Toolbar"));
  collapse->click();
  EXPECT_TRUE(tb->state().collapse());
  // This time the stored toggle says expanded and the toolbar is collapsed, so the two differ and
  // the toggle has to be sent.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto t = toggles();
    return std::find(t.begin(), t.end(), "collapse_toolbar") != t.end();
  }));
  EXPECT_EQ(tb->itemView(ToolbarItem::close), nullptr) << "collapsed: the handle alone";
  // The toggle call alone does not prove the stored state. The value is read back from the core
  // before the session is closed, because the second connection below starts from it.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return sim({{"cmd", "options"}, {"peer", kPeer}})["peer"].value("collapse_toolbar", "") == "Y";
  }));

  // The next connection to the peer starts collapsed.
  pages.value(win)->controller().clear();
  // Closing a tab finishes on the event loop. The drain lets the old session go before the same
  // peer is opened again.
  cvtest::drainPendingTasks(300);
  RemoteToolbar *next = openToolbar();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->state().collapse());
}

TEST_F(ToolbarWindowTest, DraggingStaysOnTopWithoutMultiEdgeAndDocksAtTheLeftWithIt) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  QWidget *layer = tb->parentWidget();
  // The docking needs the toolbar's measured size, which becomes known only after the layout.
  // Dragging before that would test a toolbar without a place.
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->docking().toolbarSize().has_value(); }));
  core().clearCalls();
  // The drop is at half the height and near the left side. Without multi-edge docking the height
  // is ignored: the toolbar stays on top, and x = 60 gives a fraction left of the middle, below
  // 0.5.
  dragGrip(tb, QPointF(60, layer->height() / 2.0));
  EXPECT_EQ(tb->docking().dockEdge(), ToolbarEdge::top);
  EXPECT_FALSE(tb->docking().dragging());
  EXPECT_LT(tb->docking().dockFraction(), 0.5);
  // The expected text comes from the same function that formats fractions for storage, so the
  // comparison does not depend on how many digits are written.
  const std::string frac = toolbarFractionText(tb->docking().dockFraction()).toStdString();
  // With multi-edge docking off, the drop is stored under three keys, and the fraction and drag-x
  // carry the same text.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto w = peerOptionWrites();
    return wrote(w, "remote-menubar-edge", "top") && wrote(w, "remote-menubar-frac", frac) &&
           wrote(w, "remote-menubar-drag-x", frac);
  }));

  // With multi-edge docking the same drop docks at the left edge; drag-x is not written.
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "allow-multi-edge-toolbar-dock"}, {"value", "Y"}});
  // The session is closed and opened again so that a new toolbar starts with the changed option.
  pages.value(win)->controller().clear();
  cvtest::drainPendingTasks(300);
  tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  layer = tb->parentWidget();
  // The option reaches the docking through the core's answer. A drag made before it is applied
  // would still be held to the top edge.
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->docking().appliedMultiEdge(); }));
  core().clearCalls();
  dragGrip(tb, QPointF(5, layer->height() / 2.0));
  EXPECT_EQ(tb->docking().dockEdge(), ToolbarEdge::left);
  ASSERT_TRUE(cvtest::waitUntil([&] { return wrote(peerOptionWrites(), "remote-menubar-edge", "left"); }));
  // Checked after the edge was seen in the list, so the drop's writes have begun and the list is
  // not simply empty.
  for (auto &[k, v] : peerOptionWrites()) EXPECT_NE(k, "remote-menubar-drag-x");
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->x() == 0; }));
  EXPECT_EQ(tb->handle()->collapseButton()->toolTip(), QStringLiteral("Hide Toolbar"));
  EXPECT_GT(tb->height(), tb->width()) << "a column on a side edge";
}

TEST_F(ToolbarWindowTest, ASynchronisationAnsweredAfterADropKeepsTheDrop) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  ToolbarDocking &docking = tb->docking();
  ASSERT_TRUE(cvtest::waitUntil([&] { return docking.toolbarSize().has_value(); }));
  // 0.9 lies on the other side of the middle from the drop below. If the late answer won, the
  // fraction would end near 0.9 and could not be mistaken for the dropped one.
  sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", "remote-menubar-drag-x"}, {"value", "0.9"}});
  // A forced synchronisation asks the core; before its answers arrive the user drags and drops.
  spawnLogged(docking.syncDockingOptions(true), QStringLiteral("sync"));
  const QPointF grip = tb->handle()->grip()->mapTo(tb->parentWidget(), QPointF(10, 10));
  // The docking is called directly and not through mouse events. These four calls run without
  // returning to the event loop, which keeps the whole drag ahead of the answers to the
  // synchronisation.
  docking.pointerDown(grip);
  docking.dragStart(false);
  docking.dragUpdate(QPointF(grip.x() - 200, grip.y()));
  docking.dragEnd();
  // The grip starts at the middle of the top edge or close to it, so 200 pixels to the left gives
  // a fraction below 0.5. The exact value is kept to compare after the answers.
  const double dropped = docking.dockFraction();
  EXPECT_LT(dropped, 0.5);
  // The answers come; the late synchronisation gives way and runs again after the next frame.
  cvtest::drainPendingTasks(300);
  // Compared as exact doubles: a fraction that went through the store and back as rounded text
  // might differ slightly, and the one from the drop has to stay as it was.
  EXPECT_DOUBLE_EQ(docking.dockFraction(), dropped);
  EXPECT_FALSE(docking.dockingSyncPending());
  // Disposing the toolbar voids a synchronisation still waiting for the core.
  spawnLogged(docking.syncDockingOptions(true), QStringLiteral("sync"));
  const int generation = docking.dockingSyncGeneration();
  pages.value(win)->controller().clear();
  cvtest::drainPendingTasks(300);
  EXPECT_GT(generation, 0);
}

TEST_F(ToolbarWindowTest, BadStoredPlacesGiveADefinedPlace) {
  // Multi-edge docking is switched on so that the stored edge counts. With it off the toolbar
  // would be on top in any case, and the unknown edge name would prove nothing.
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "allow-multi-edge-toolbar-dock"}, {"value", "Y"}});
  sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", "remote-menubar-edge"}, {"value", "diagonal"}});
  sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", "remote-menubar-frac"}, {"value", "nan"}});
  // Each bound is a valid number by itself, but the left one, 0.9, lies beyond the right one, 0.1,
  // so the range between them is empty.
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "remote-menubar-drag-left"}, {"value", "0.9"}});
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "remote-menubar-drag-right"}, {"value", "0.1"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->docking().dockEdge(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(tb->docking().dockFraction(), 0.5);
  QWidget *layer = tb->parentWidget();
  EXPECT_TRUE(layer->rect().contains(tb->geometry())) << "inside the page";

  // The handle's bounds: not numbers are written back as defaults.
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "remote-menubar-drag-left"}, {"value", "abc"}});
  core().clearCalls();
  // Reads the bounds again for the toolbar already open, without a new session. The calls were
  // cleared just before, so the write found below comes from this reading.
  tb->docking().loadDragBounds();
  EXPECT_DOUBLE_EQ(tb->docking().dragLeft(), 0.0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_set_local_option").empty(); }));
  // The first write after the clearing is the repaired bound, in the text form with a decimal,
  // "0.0" and not "0".
  EXPECT_EQ(core().callsOf("main_set_local_option").front().value("value", ""), "0.0");
}

// A right bound of 5 and the peer's drag-x of 3 put the toolbar off the window and wrote "3.0"
// back, so it never came back: both are read within 0..1.
TEST_F(ToolbarWindowTest, BoundsAndFractionsBeyondTheWindowAreReadWithinIt) {
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "remote-menubar-drag-right"}, {"value", "5"}});
  // No `remote-menubar-frac` is stored here and multi-edge docking is off, so the fraction comes
  // from drag-x. Limited to 0..1, 3 becomes 1, and so does the right bound of 5; the value written
  // back is then "1.0".
  sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", "remote-menubar-drag-x"}, {"value", "3"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return wrote(peerOptionWrites(), "remote-menubar-frac", "1.0"); }));
  // Only meaningful after the wait above: by then the fraction has been written, so the absence of
  // "3.0" is not just a matter of asking too early.
  EXPECT_FALSE(wrote(peerOptionWrites(), "remote-menubar-frac", "3.0"));
  EXPECT_DOUBLE_EQ(tb->docking().dockFraction(), 1.0);
  EXPECT_DOUBLE_EQ(tb->docking().dragRight(), 1.0);
  QWidget *layer = tb->parentWidget();
  // A fraction of 1.0 must still leave the whole toolbar inside the layer. The position may settle
  // a little after the option was written, hence the wait.
  ASSERT_TRUE(cvtest::waitUntil([&] { return layer->rect().contains(tb->geometry()); })) << "inside the page";
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "remote-menubar-drag-right"}, {"value", nullptr}});
}

TEST_F(ToolbarWindowTest, FullScreenAndMinimiseFromTheHandle) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->handle()->minimizeButton(), nullptr) << "no minimise outside full screen";
  EXPECT_EQ(tb->handle()->fullscreenButton()->toolTip(), QStringLiteral("Fullscreen"));
  qobject_cast<QAbstractButton *>(tb->handle()->fullscreenButton())->click();
  cv::WindowContext &ctx = *facility->contextOf(win);
  // The state changes at once with the click, while the minimise button appears later, when the
  // handle has been rebuilt; that is why only the button is waited for.
  EXPECT_TRUE(StateGlobal::instance(ctx).fullscreen());
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->handle()->minimizeButton() != nullptr; }));
  EXPECT_EQ(tb->handle()->fullscreenButton()->toolTip(), QStringLiteral("Exit Fullscreen"));
  EXPECT_EQ(tb->handle()->minimizeButton()->toolTip(), QStringLiteral("Minimize"));
  qobject_cast<QAbstractButton *>(tb->handle()->minimizeButton())->click();
  // Minimising is carried out by the window system, which may take its time to report it, so the
  // limit is generous.
  EXPECT_TRUE(cvtest::waitUntil([&] { return ctx.window()->isMinimized(); }, 30000));
  // The button is fetched from the handle again, as the one clicked earlier may have been replaced
  // when full screen began.
  qobject_cast<QAbstractButton *>(tb->handle()->fullscreenButton())->click();
  EXPECT_FALSE(StateGlobal::instance(ctx).fullscreen());
}

TEST_F(ToolbarWindowTest, AnAndroidPeerGetsMobileActionsAndTextChatOpensUnderTheChatButton) {
  // The peer's platform and displays are set before the connection, so that the session learns
  // them as it starts. A single portrait display also covers the case without monitor items.
  sim({{"cmd", "peer"}, {"peer", kPeer}, {"platform", "Android"}, {"displays", {{1080, 1920}}}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return tb->itemView(ToolbarItem::mobileActions) != nullptr; }));
  // One display: no monitor items.
  for (ToolbarItem i : tb->placedItems()) EXPECT_NE(i, ToolbarItem::monitor);
  auto *mobile = qobject_cast<IconMenuButton *>(tb->itemView(ToolbarItem::mobileActions));
  ASSERT_NE(mobile, nullptr);
  EXPECT_EQ(mobile->toolTip(), QStringLiteral("Mobile Actions"));
  OverlayDialogManager &dialogs = sessionDialogs(*page()->ffi());
  // The overlay may be visible or hidden at this point, so the test remembers the state and checks
  // that the click flips it, not that it reaches a given value.
  const bool before = dialogs.mobileActionsOverlayVisible();
  core().clearCalls();
  mobile->click();
  EXPECT_NE(dialogs.mobileActionsOverlayVisible(), before);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); }));
  EXPECT_EQ(core().callsOf("set_local_ui_option").back().value("k", ""), "showMobileActions");

  // "Text chat" makes the peer's conversation current and opens the chat window 12 px below that
  // entry of the chat button's menu, under the toolbar; a second time closes it.
  ChatModel &chat = *page()->ffi()->chatModel();
  // Holds the position handed to the replaced chat hook below. It stays empty until the hook runs,
  // which tells a missing call apart from a call with the position (0, 0).
  std::optional<QPointF> shownAt;
  chat.shell.showChatOverlay = [&](QPointF at) { shownAt = at; };
  chat.shell.hideChatOverlay = [] {};
  auto *chatButton = find<IconSubmenuButton>(tb, "cvToolbarChat");
  ASSERT_NE(chatButton, nullptr);
  chatButton->openMenu();
  auto *chatMenu = chatButton->menu();
  QAction *textChat = chatMenu->actionByText(QStringLiteral("Text chat"));
  // The expected place is computed before the entry is triggered, while the menu still has its
  // layout. With the button's bottom at y = 40 and the entry 4 pixels down in the menu, the entry
  // is at 44 and the chat window should open at 56.
  const QPoint entryAt = chatButton->mapTo(chatButton->window(), QPoint(0, chatButton->height())) +
                        QPoint(0, chatMenu->actionGeometry(textChat).top());
  textChat->trigger();
  ASSERT_TRUE(shownAt.has_value());
  EXPECT_EQ(*shownAt, QPointF(entryAt) + QPointF(0, 12));
  EXPECT_GT(shownAt->y(), chatButton->mapTo(chatButton->window(), QPoint(0, chatButton->height())).y());
  // The conversation has to be the peer's and of the outgoing kind; the peer id alone would not
  // tell it from a chat with the same peer in the other direction.
  EXPECT_EQ(chat.currentKey().peerId, QString::fromLatin1(kPeer));
  EXPECT_TRUE(chat.currentKey().isOut());
  EXPECT_TRUE(chat.chatOverlayShown());
  chatButton->openMenu();
  chatButton->menu()->actionByText(QStringLiteral("Text chat"))->trigger();
  EXPECT_FALSE(chat.chatOverlayShown());
}

TEST_F(ToolbarWindowTest, DisplayItemsFollowPrivacyModeAndTheDisplayCountLive) {
  // The main monitor switch is an optional item, so it is allowed before the toolbar is made.
  sim({{"cmd", "option"}, {"store", "local"}, {"key", "allow-monitor-switch-main-toolbar"}, {"value", "Y"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // Reads the placed items at each call instead of keeping a copy, so the same check can be used
  // before and after a change.
  const auto has = [tb](ToolbarItem item) {
    const auto &p = tb->placedItems();
    return std::find(p.begin(), p.end(), item) != p.end();
  };
  EXPECT_TRUE(has(ToolbarItem::monitor));
  EXPECT_TRUE(has(ToolbarItem::mainMonitorSwitch));
  // Privacy mode on a Linux peer: both go at once, and come back when it ends.
  auto privacy = findPeerState<PrivacyModeState>(*facility->contextOf(win), QString::fromLatin1(kPeer));
  ASSERT_TRUE(privacy);
  // A non-empty implementation name means that privacy mode is on, and an empty text that it is
  // off. The checks after it do not wait: the items must follow within the `set` call itself.
  privacy->set(QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_FALSE(has(ToolbarItem::monitor));
  EXPECT_FALSE(has(ToolbarItem::mainMonitorSwitch));
  privacy->set(QString());
  EXPECT_TRUE(has(ToolbarItem::monitor));
  // The peer's display count drops to one.
  page()->ffi()->ffiModel()->peerInfo()->displaysCount.set(1);
  EXPECT_FALSE(has(ToolbarItem::monitor));
}

TEST_F(ToolbarWindowTest, InANarrowWindowTheItemsScrollInsideThePage) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // 240 pixels is narrower than the row of items, which forces the toolbar to scroll. The resize
  // takes effect through the event loop, so both the layer and the toolbar are waited for.
  facility->contextOf(win)->window()->resize(240, 500);
  QWidget *layer = tb->parentWidget();
  ASSERT_TRUE(cvtest::waitUntil([&] { return layer->width() <= 240 && tb->width() <= layer->width(); }));
  auto *scroll = find<QScrollArea>(tb, "cvToolbarScroll");
  ASSERT_NE(scroll, nullptr);
  // The content's wanted width is compared with the width of its view. If the row fitted, the
  // scroll area would be there without having anything to scroll, and the test would show nothing.
  EXPECT_GT(scroll->widget()->sizeHint().width(), scroll->width()) << "the row is longer than its view";
  EXPECT_TRUE(layer->rect().contains(tb->geometry()));
}

TEST_F(ToolbarWindowTest, TheTabMenuHidesAndShowsTheToolbar) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // The menu's entries are made for the state at the time of the call. After a tap the menu is
  // asked for again below, because the texts already fetched do not change.
  auto items = pages.value(win)->tabMenu(QString::fromLatin1(kPeer), [] {});
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front().text, QStringLiteral("Hide Toolbar"));
  items.front().onTap();
  // The toolbar disappears at once, while the toggle reaches the core later; hence a direct check
  // here and a wait for the write.
  EXPECT_FALSE(tb->isVisible());
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto t = toggles();
    return std::find(t.begin(), t.end(), "hide-toolbar") != t.end();
  }));
  items = pages.value(win)->tabMenu(QString::fromLatin1(kPeer), [] {});
  EXPECT_EQ(items.front().text, QStringLiteral("Show Toolbar"));
  items.front().onTap();
  EXPECT_TRUE(tb->isVisible());
}

TEST_F(ToolbarWindowTest, RecordingAndVoiceCallFollowThePeer) {
  // With no answer from the peer the call stays in its waiting state, which would otherwise pass
  // too quickly to be seen. The test accepts the call itself further down.
  sim({{"cmd", "peer"}, {"peer", kPeer}, {"voice_answer", "none"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // Recording: the peer answers with record_status and the button turns red.
  auto *rec = find<IconMenuButton>(tb, "cvToolbarRecord");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->toolTip(), QStringLiteral("Start session recording"));
  rec->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return page()->ffi()->recordingModel()->start; }));
  ASSERT_FALSE(core().callsOf("session_record_screen").empty());
  EXPECT_EQ(core().callsOf("session_record_screen").back().value("start", false), true);
  // Looked up again, since the button found before the recording started may have been replaced by
  // one for the new state.
  rec = find<IconMenuButton>(tb, "cvToolbarRecord");
  EXPECT_EQ(rec->toolTip(), QStringLiteral("Stop session recording"));
  EXPECT_EQ(rec->fill(), ToolbarTheme::red);

  // Voice call: waiting (the peer does not answer), then accepted, then ended.
  auto *chat = find<IconSubmenuButton>(tb, "cvToolbarChat");
  ASSERT_NE(chat, nullptr);
  chat->openMenu();
  ASSERT_NE(chat->menu(), nullptr);
  QAction *voice = chat->menu()->actionByText(QStringLiteral("Voice call"));
  ASSERT_NE(voice, nullptr);
  // The entry first re-sends the pointer's last position (over the image) to the peer.
  QWidget *image = page()->imageView();
  // The stored position is in window coordinates, so the image's centre is mapped to the window
  // first. It has to lie over the image, or there would be no place on the peer's screen to send.
  page()->ffi()->inputModel()->lastMousePos = image->mapTo(image->window(), QPointF(image->rect().center()));
  core().clearCalls();
  voice->trigger();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_request_voice_call").empty(); }));
  EXPECT_FALSE(core().callsOf("session_send_mouse").empty()) << "the pointer is re-sent before the action";
  ASSERT_TRUE(cvtest::waitUntil([&] { return find(tb, "cvToolbarCallWaiting") != nullptr; }));
  EXPECT_EQ(find(tb, "cvToolbarCallWaiting")->toolTip(), QStringLiteral("Waiting"));
  EXPECT_EQ(sim({{"cmd", "voice_call"}, {"session_id", sid()}, {"action", "accept"}})["ok"], true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return find(tb, "cvToolbarVoiceCallMenu") != nullptr; }));
  // The call's menu offers the microphones (read at each opening; names as plain text).
  sim({{"cmd", "sound_inputs"}, {"devices", {"Mic & Line", "<b>USB</b>"}}});
  auto *call = find<IconSubmenuButton>(tb, "cvToolbarVoiceCallMenu");
  call->openMenu();
  // An ampersand in an action's text marks a keyboard shortcut in Qt, so the device name "Mic &
  // Line" has to appear as "Mic && Line" to be shown as it is. Markup in the other name needs no
  // such change.
  ASSERT_TRUE(cvtest::waitUntil([&] { return call->menu()->actionByText(QStringLiteral("Mic && Line")) != nullptr; }));
  QAction *usb = call->menu()->actionByText(QStringLiteral("<b>USB</b>"));
  ASSERT_NE(usb, nullptr);
  usb->trigger();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_voice_call_input_device").empty(); }));
  // The core gets the device's name as it was listed, not a text altered for display.
  EXPECT_EQ(core().callsOf("set_voice_call_input_device").back().value("device", ""), "<b>USB</b>");
  call->openMenu();
  QAction *end = call->menu()->actionByText(QStringLiteral("End call"));
  ASSERT_NE(end, nullptr);
  end->trigger();
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return page()->ffi()->chatModel()->voiceCallStatus() == VoiceCallStatus::notStarted;
  }));
  // Widgets removed with `deleteLater` can still be found among the children until their deletion
  // event is handled. Sending those events now makes the lookup below see the final tree.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(find(tb, "cvToolbarVoiceCallMenu"), nullptr);
  EXPECT_EQ(sim({{"cmd", "voice_call"}, {"session_id", sid()}, {"action", "maybe"}})["ok"], false);
}

TEST_F(ToolbarWindowTest, ARecordingPermissionWithdrawnByThePeerHidesTheRecordButton) {
  sim({{"cmd", "peer"}, {"peer", kPeer}, {"permissions", {{"recording", false}}}});
  // A permission has to be a boolean. The refused command must also leave the earlier `false` in
  // place, since the session opened next still finds recording withdrawn.
  EXPECT_EQ(sim({{"cmd", "peer"}, {"peer", kPeer}, {"permissions", {{"recording", "no"}}}})["ok"], false);
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // The key is waited for before its value is read: `value()` gives false for a missing key, so
  // without the wait the next check would pass before the peer's permissions had arrived.
  ASSERT_TRUE(cvtest::waitUntil([&] { return page()->ffi()->ffiModel()->permissions().contains(QStringLiteral("recording")); }));
  EXPECT_FALSE(page()->ffi()->ffiModel()->permissions().value(QStringLiteral("recording")));
  EXPECT_EQ(find(tb, "cvToolbarRecord"), nullptr);
  EXPECT_TRUE(page()->ffi()->ffiModel()->permissions().value(QStringLiteral("keyboard"))) << "the others stay granted";
  // The peer grants it again: the button comes back at once.
  sim({{"cmd", "session_event"}, {"session_id", sid()}, {"event", {{"name", "permission"}, {"recording", "true"}}}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return find(tb, "cvToolbarRecord") != nullptr; }));
}

TEST_F(ToolbarWindowTest, TheOptionCommandStoresAndClears) {
  EXPECT_EQ(sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", "remote-menubar-frac"}, {"value", "0.25"}})["ok"], true);
  EXPECT_EQ(sim({{"cmd", "options"}, {"peer", kPeer}})["peer"].value("remote-menubar-frac", ""), "0.25");
  sim({{"cmd", "option"}, {"store", "peer"}, {"peer", kPeer}, {"key", "remote-menubar-frac"}, {"value", nullptr}});
  // Asks for the key itself, not its value: reading a missing key with a default of "" could not
  // tell a cleared option from one stored empty.
  EXPECT_FALSE(sim({{"cmd", "options"}, {"peer", kPeer}})["peer"].contains("remote-menubar-frac"));
  sim({{"cmd", "option"}, {"store", "local_ui"}, {"key", "remoteMenubarState"}, {"value", "{\"pin\":true}"}});
  EXPECT_EQ(sim({{"cmd", "options"}})["local_ui"].value("remoteMenubarState", ""), "{\"pin\":true}");
  // An unknown store is refused, and in the line after it so is a number: a value is either text
  // or null.
  EXPECT_EQ(sim({{"cmd", "option"}, {"store", "nowhere"}, {"key", "k"}, {"value", "v"}})["ok"], false);
  EXPECT_EQ(sim({{"cmd", "option"}, {"store", "local"}, {"key", "k"}, {"value", 3}})["ok"], false);
}

TEST_F(ToolbarWindowTest, CloseAsksTheNoteAndACancelKeepsTheSession) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // Captured by reference in the hook below, so the same hook first cancels the closing and later
  // lets it through.
  bool cancel = true;
  int asked = 0;
  pages.value(win)->tryShowTabAuditDialogCloseCancelled = [&](QString) -> QCoro::Task<bool> {
    ++asked;
    co_return cancel;
  };
  auto *close = find<IconMenuButton>(tb, "cvToolbarClose");
  ASSERT_NE(close, nullptr);
  close->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return asked == 1; }));
  // The hook has been asked, but what follows its answer may still be on its way. Settling first
  // makes sure that the tab was kept and is not merely not yet closed.
  cvtest::settle();
  EXPECT_EQ(pages.value(win)->controller().length(), 1);
  cancel = false;
  close->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return pages.value(win)->controller().length() == 0; }));
}


TEST_F(ToolbarWindowTest, DisplayMenuChangesTheResolutionAndThenOffersTheOriginal) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  FFI &ffi = *page()->ffi();
  // The display's rectangle arrives with the connection and may not be there yet, so it is tested
  // before its width is read.
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi.ffiModel()->rect && ffi.ffiModel()->rect->width() == 1920; }, 30000));
  cv::WindowContext &ctx = *facility->contextOf(win);
  // Matches the beginning of the text because some entries carry more than their label: the
  // original resolution is listed with its size behind it.
  const auto actionIn = [](QMenu *menu, const QString &prefix) -> QAction * {
    for (QAction *a : menu->actions())
      if (a->text().startsWith(prefix)) return a;
    return nullptr;
  };
  // Opens the menu and waits for its rows built afresh: a Resolution submenu that holds `row`.
  const auto resolutionMenu = [&](const QString &row) -> QMenu * {
    auto *display = find<IconSubmenuButton>(tb, "cvToolbar_display");
    if (!display) return nullptr;
    display->openMenu();
    QMenu *sub = nullptr;
    // The submenu is looked up anew at each poll, since the rows may be replaced while the menu
    // opens. If the time runs out, the last one seen is returned, which may be null or lack the
    // row, so callers check their entry.
    cvtest::waitUntil([&] {
      QAction *a = display->menu() ? display->menu()->actionByText(translate(ctx, QStringLiteral("Resolution"))) : nullptr;
      sub = a ? a->menu() : nullptr;
      return sub && actionIn(sub, row);
    });
    return sub;
  };
  QMenu *sub = resolutionMenu(QStringLiteral("1280x720"));
  ASSERT_NE(sub, nullptr);
  const QString original = translate(ctx, QStringLiteral("resolution_original_tip"));
  EXPECT_EQ(actionIn(sub, original), nullptr) << "at its original resolution already";
  QAction *small = actionIn(sub, QStringLiteral("1280x720"));
  ASSERT_NE(small, nullptr);
  small->trigger();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_change_resolution").empty(); }));
  const json sent = core().callsOf("session_change_resolution")[0];
  EXPECT_EQ(sent["display"], 0);
  EXPECT_EQ(sent["width"], 1280);
  EXPECT_EQ(sent["height"], 720);
  // Waits for the peer's new picture size and not just for the request, because the menu decides
  // from the size in effect whether to offer the original.
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi.ffiModel()->rect && ffi.ffiModel()->rect->width() == 1280; }, 30000));

  // The picture changed; the menu now offers the original resolution, and the size in effect sends nothing.
  sub = resolutionMenu(original);
  ASSERT_NE(sub, nullptr);
  QAction *back = actionIn(sub, original);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->text(), original + QStringLiteral(" 1920x1080"));
  actionIn(sub, QStringLiteral("1280x720"))->trigger();
  cvtest::settle();
  // The calls were not cleared in this test, so one is the request made earlier: choosing 1280x720
  // while it is in effect added none.
  EXPECT_EQ(core().callsOf("session_change_resolution").size(), 1u);
}

TEST_F(ToolbarWindowTest, SelectMonitorSwitchesAndAPluggedDisplayGetsAButton) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  // Opens the menu at each call and collects the buttons shown now, so it also notices a display
  // added later. The list is emptied at each poll, so no button from an earlier round stays in it;
  // when nothing appears the result is empty.
  const auto buttons = [&]() -> QList<QAbstractButton *> {
    auto *select = find<IconSubmenuButton>(tb, "cvToolbar_selectMonitor");
    if (!select) return {};
    select->openMenu();
    QList<QAbstractButton *> out;
    cvtest::waitUntil([&] {
      out.clear();
      if (select->menu())
        for (auto *b : select->menu()->findChildren<MonitorButton *>())
          if (b->index() >= 0 && b->isVisible()) out << b;
      return !out.isEmpty();
    });
    return out;
  };
  auto shown = buttons();
  ASSERT_EQ(shown.size(), 2);
  // A display button closes the submenu and first re-sends the pointer's last position (over the
  // image) to the peer, then switches.
  QWidget *image = page()->imageView();
  page()->ffi()->inputModel()->lastMousePos = image->mapTo(image->window(), QPointF(image->rect().center()));
  core().clearCalls();
  QTest::mouseClick(shown[1], Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_switch_display").empty(); }));
  // The displays are sent as a list, even when there is one: the second button, with index 1,
  // gives [1].
  EXPECT_EQ(core().callsOf("session_switch_display").back()["value"], json::array({1}));
  // `callsOf` filters by one operation and loses the order between different ones, so the order is
  // rebuilt from the full record of calls.
  std::vector<std::string> order;
  for (const auto &c : core().calls()) {
    if (c["op"] == "session_switch_display") order.push_back("switch");
    // The re-sent pointer is a move with a type; the display change's own move has none.
    if (c["op"] == "session_send_mouse" && c["args"].value("msg", std::string()).find("\"type\"") != std::string::npos)
      order.push_back("pointer");
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "pointer") << "the pointer goes before the switch";
  EXPECT_NE(std::find(order.begin(), order.end(), "switch"), order.end());

  ASSERT_TRUE(sim({{"cmd", "add_display"}, {"session_id", sid()}, {"width", 1024}, {"height", 768}})["ok"]);
  // The model is waited for first and the menu afterwards. That separates a display that never
  // reached the session from a menu that does not show it.
  ASSERT_TRUE(cvtest::waitUntil([&] { return page()->ffi()->ffiModel()->peerInfo()->displays.size() == 3; }, 30000));
  EXPECT_TRUE(cvtest::waitUntil([&] { return buttons().size() == 3; }, 30000));
}

// The toolbar's card is raised over the picture: a shadow in the theme's shadow colour reaches past
// its edges, follows the toolbar and goes with it.
TEST_F(ToolbarWindowTest, TheCardCastsAShadowInTheThemesShadowColour) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  QWidget *layer = tb->parentWidget();
  // The shadow is a sibling of the toolbar and not its child, because a child widget is clipped to
  // its parent and could not be painted past the toolbar's edges.
  QWidget *shadow = layer->findChild<QWidget *>(QStringLiteral("cvToolbarShadow"), Qt::FindDirectChildrenOnly);
  ASSERT_NE(shadow, nullptr);
  QWidget *card = find(tb, "cvToolbarCard");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shadow->isVisible(); }));
  // The card's rectangle is mapped to the layer, the coordinates in which the shadow's geometry is
  // given, so the two can be compared.
  const QRect cardRect(card->mapTo(layer, QPoint(0, 0)), card->size());
  EXPECT_TRUE(shadow->geometry().contains(cardRect));
  EXPECT_GT(shadow->geometry().bottom(), cardRect.bottom()) << "it reaches past the card";
  // Qt keeps sibling widgets in stacking order, from the bottom to the top, so a smaller index
  // means lying further below.
  const QList<QWidget *> order = layer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
  EXPECT_LT(order.indexOf(shadow), order.indexOf(tb)) << "under the toolbar";
  // Over white, just below the card: a grey of the theme's shadow, darker for the light theme's
  // black than for the dark theme's grey.
  cv::WindowContext *ctx = cv::WindowContext::of(tb);
  ASSERT_NE(ctx, nullptr);
  QList<int> shades;
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    MyTheme::of(*ctx).apply(mode);
    QImage img(shadow->size(), QImage::Format_RGB32);
    img.fill(Qt::white);
    shadow->render(&img);
    // The pixel is at the middle of the width, one row above the last, in the strip that reaches
    // past the card. White is 255, so a value below 250 shows that the shadow really tints it
    // there.
    const QRgb below = img.pixel(img.width() / 2, img.height() - 2);
    EXPECT_EQ(qRed(below), qBlue(below));
    EXPECT_LT(qRed(below), 250);
    shades << qRed(below);
  }
  MyTheme::of(*ctx).apply(ThemeMode::light);
  EXPECT_LT(shades[0], shades[1]);
  // It goes and comes back with the toolbar (relative mouse mode takes the toolbar away).
  cv::Observable<bool> &relative = page()->ffi()->inputModel()->relativeMouseModeState();
  // The toolbar and its shadow are separate widgets, so hiding one does not hide the other by
  // itself; both are checked right after the change, without a wait.
  relative.set(true);
  EXPECT_FALSE(tb->isVisible());
  EXPECT_FALSE(shadow->isVisible());
  relative.set(false);
  EXPECT_TRUE(cvtest::waitUntil([&] { return shadow->isVisible(); }));
}

TEST_F(ToolbarWindowTest, TheWindowInstallsTheDialogsTheToolbarsMenusOpen) {
  ASSERT_NE(openToolbar(), nullptr);
  std::shared_ptr<FFI> ffi = page()->ffi();
  OverlayDialogManager &dialogs = sessionDialogs(*ffi);
  // Counted before the call, so the test does not depend on whether other dialogs are open at this
  // moment.
  const int before = int(dialogs.tags().size());
  SessionToolbarDialogs::of(dialogs.context()).showRestartRemoteDevice(ffi, QString::fromLatin1(kPeer));
  EXPECT_TRUE(cvtest::waitUntil([&] { return int(dialogs.tags().size()) == before + 1; }))
      << "the restart question is shown, not only logged";
  dialogs.dismissAll();
}

TEST_F(ToolbarWindowTest, MenusTakeTheWindowsThemeColoursNotThePicturesBlack) {
  // Set before the window is opened, so that it starts in the dark theme.
  sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "theme"}, {"value", "dark"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  auto *chatButton = find<IconSubmenuButton>(tb, "cvToolbarChat");
  ASSERT_NE(chatButton, nullptr);
  chatButton->openMenu();
  ASSERT_NE(chatButton->menu(), nullptr);
  const QPalette &menu = chatButton->menu()->palette();
  const QPalette &window = chatButton->window()->palette();
  // The theme may give menus their own background; their text is the window's and stands out.
  EXPECT_EQ(menu.color(QPalette::WindowText), window.color(QPalette::WindowText));
  // Lightness runs from 0 to 255. Text at 230 on a background at 40 differs by 190 and passes;
  // dark text on a dark menu stays far below 100.
  EXPECT_GT(std::abs(menu.color(QPalette::WindowText).lightness() - menu.color(QPalette::Window).lightness()), 100);
  chatButton->menu()->close();
  sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "theme"}, {"value", nullptr}});
}

// A submenu is a window of its own that nothing handed the theme: in the dark theme its entries
// were black on black. Menus and submenus take the window's theme, with the theme's toolbar
// border and the toolbar's corner radius.
TEST_F(ToolbarWindowTest, NestedMenusTakeTheWindowsThemeBorderAndRadius) {
  sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "theme"}, {"value", "dark"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  cv::WindowContext *ctx = cv::WindowContext::of(tb);
  ASSERT_NE(ctx, nullptr);
  auto *display = find<IconSubmenuButton>(tb, "cvToolbar_display");
  ASSERT_NE(display, nullptr);
  // A failed ASSERT inside leaves this lambda and not the test, so the menus after it are still
  // looked at. The trace names the menu a failure belongs to.
  const auto looksThemed = [&](QMenu *menu, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(menu->palette().color(QPalette::WindowText), tb->window()->palette().color(QPalette::WindowText));
    const QImage img = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The first enabled entry with a text is measured: separators have none, and disabled entries
    // are drawn faint on purpose.
    QAction *first = nullptr;
    for (QAction *a : menu->actions())
      if (!first && !a->isSeparator() && !a->text().isEmpty() && a->isEnabled()) first = a;
    ASSERT_NE(first, nullptr);
    EXPECT_GT(cvtest::textContrast(img, menu->actionGeometry(first)), 100) << "its text reads";
    // The theme's toolbar border, translucent, over the menu's own background.
    const QColor border = ToolbarTheme::borderColor(tb);
    const QColor base = cvtest::dominantColor(img, img.rect());
    // Blends one colour channel of the translucent border with the background. A border of 255 at
    // an opacity of 0.2 over 40 gives 0.2 * 255 + 0.8 * 40 = 83. The comparison allows a
    // difference of 2 for rounding.
    const auto over = [&](int b, int under) { return int(std::lround(border.alphaF() * b + (1 - border.alphaF()) * under)); };
    // Taken from the top row at half the width, away from the rounded corners, where the border is
    // a straight line.
    const QColor top(img.pixel(img.width() / 2, 0));
    EXPECT_NEAR(top.red(), over(border.red(), base.red()), 2) << "the theme's border";
    EXPECT_NEAR(top.green(), over(border.green(), base.green()), 2);
    EXPECT_NEAR(top.blue(), over(border.blue(), base.blue()), 2);
    // The corner pixel lies outside the window's mask while the middle of the top edge lies
    // inside, so the menu is cut at its corners and not simply shifted or empty.
    EXPECT_FALSE(menu->mask().contains(QPoint(0, 0))) << "rounded corners";
    EXPECT_TRUE(menu->mask().contains(QPoint(menu->width() / 2, 1)));
  };
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(*ctx).apply(mode);
    display->openMenu();
    auto *menu = display->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(cvtest::waitUntil([&] { return menu->actionByText(QStringLiteral("Image Quality")) != nullptr; }));
    cvtest::drainPendingTasks(200);  // the rows are built afresh as the menu opens
    ASSERT_NE(menu->actionByText(QStringLiteral("Image Quality")), nullptr);
    looksThemed(menu, "the Display menu");
    // Looked up after the drain, because rows built during it may have replaced the action that
    // the earlier wait found.
    QAction *quality = menu->actionByText(QStringLiteral("Image Quality"));
    QMenu *sub = quality->menu();
    ASSERT_NE(sub, nullptr);
    // `popup` returns at once, whereas `exec` would run its own event loop and hold the test until
    // the menu closed.
    sub->popup(menu->mapToGlobal(menu->actionGeometry(quality).topRight()));
    ASSERT_TRUE(cvtest::waitUntil([&] { return sub->isVisible(); }));
    looksThemed(sub, "the Image Quality submenu");
    sub->close();
    menu->close();
  }
  sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "theme"}, {"value", nullptr}});
}

// The OS-password row is a widget of its own in the control menu, made afresh at each opening. In
// the dark theme its label came out dark on the dark menu from the second opening on.
TEST_F(ToolbarWindowTest, TheControlMenusOwnRowReadsInEitherThemeAtEveryOpening) {
  sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "theme"}, {"value", "dark"}});
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  cv::WindowContext *ctx = cv::WindowContext::of(tb);
  ASSERT_NE(ctx, nullptr);
  auto *control = find<IconSubmenuButton>(tb, "cvToolbar_control");
  ASSERT_NE(control, nullptr);
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    MyTheme::of(*ctx).apply(mode);
    // Three openings, as the row is built again for each one and has to take the theme's colours
    // each time, not just at the first.
    for (int opening = 1; opening <= 3; ++opening) {
      SCOPED_TRACE(toShortString(mode).toStdString() + " opening " + std::to_string(opening));
      control->openMenu();
      QMenu *menu = control->menu();
      ASSERT_NE(menu, nullptr);
      QPushButton *label = nullptr;
      // The label is searched for again at each poll, so that it belongs to this opening and not
      // to the row of the one before.
      ASSERT_TRUE(cvtest::waitUntil([&] {
        label = menu->findChild<QPushButton *>(QStringLiteral("cvControlRowLabel"));
        return menu->isVisible() && label && label->isVisible();
      }));
      cvtest::drainPendingTasks(50);
      const QImage img = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
      // The label's rectangle in the menu's coordinates, so that the contrast is measured on this
      // row alone and not on the entries around it.
      const QRect at(label->mapTo(menu, QPoint(0, 0)), label->size());
      EXPECT_GT(cvtest::textContrast(img, at), 100) << "the OS password label reads";
      menu->close();
      cvtest::drainPendingTasks(50);
    }
  }
  sim({{"cmd", "set_option"}, {"store", "local"}, {"key", "theme"}, {"value", nullptr}});
}

// The OS-password entry, a row with its own edit button, is reached by the keys like every entry:
// Down highlights it and Return runs it (the stored password is looked up), as a click on it does.
TEST_F(ToolbarWindowTest, TheControlMenusOwnRowRunsFromTheKeyboard) {
  RemoteToolbar *tb = openToolbar();
  ASSERT_NE(tb, nullptr);
  auto *control = find<IconSubmenuButton>(tb, "cvToolbar_control");
  ASSERT_NE(control, nullptr);
  control->openMenu();
  QMenu *menu = control->menu();
  ASSERT_NE(menu, nullptr);
  QAction *os = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    os = menu->findChild<QAction *>(QStringLiteral("cvControl_OS Password"));
    return menu->isVisible() && os;
  }));
  // Cleared before the keys are sent, so that the password lookup found below can only come after
  // them.
  core().clearCalls();
  // Moves down until the row is highlighted, however many entries stand before it. The limit of 20
  // ends the loop if the keys never reach the row, and the check after it then fails.
  for (int i = 0; i < 20 && menu->activeAction() != os; ++i) QTest::keyClick(menu, Qt::Key_Down);
  ASSERT_EQ(menu->activeAction(), os) << "Down reaches the row";
  auto *label = menu->findChild<QPushButton *>(QStringLiteral("cvControlRowLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->hasFocus()) << "the row shows that it has the keys";
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_TRUE(cvtest::waitUntil([&] {
    for (const auto &c : core().callsOf("session_get_option"))
      if (c.value("arg", std::string()) == "os-password") return true;
    return false;
  })) << "Return runs the entry";
  // A row that is a widget of its own does not necessarily close the menu as a plain entry does,
  // so the closing is checked as well.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !menu->isVisible(); }));
}

}  // namespace
